#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace zelvor {

// What the updater's transfers trust and where they connect. The defaults are
// the system's certificate store and name resolution; tests replace them to
// reach an in-process server with a certificate authority of their own.
struct UpdateTrust {
    std::string certificateAuthorityPem; // trusted instead of the system store (tests only)
    std::vector<std::string> resolve;    // libcurl "host:port:address" entries (tests only)
};

// The updater's HTTPS transfers over libcurl, blocking on the calling thread
// (the updater's worker). https only, for the address and for every redirect
// it follows (at most 5); no cookies, no cache; a stall of 60 s fails.
// `cancelled` is read while bytes move and ends the transfer with
// UpdateError::cancelled. Every failure is an UpdateError.
class UpdateTransfer {
public:
    explicit UpdateTransfer(UpdateTrust trust = {});

    // A small document (the feed, its signature): feedUnavailable on a
    // transport failure or a status other than 200, feedInvalid when it is
    // longer than `cap`.
    std::string fetch(const std::string& url, std::size_t cap, const std::atomic<bool>& cancelled) const;

    // The archive, written to `fd` from its start: exactly `expectedSize`
    // bytes or downloadSizeMismatch (the transfer stops as soon as it runs
    // over); downloadFailed on a transport failure or a status other than 200.
    void download(const std::string& url, std::int64_t expectedSize, int fd, const std::atomic<bool>& cancelled) const;

private:
    UpdateTrust trust_;
};

} // namespace zelvor
