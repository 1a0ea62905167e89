#pragma once
#include "ZelvorPlatform/Async/Task.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelvor {

// One HTTPS request as the transport sends it: exactly the headers given
// (libcurl's own Accept, Content-Type and Expect are suppressed unless given),
// a body from memory or streamed from an open file, never a redirect followed.
struct HttpRequest {
    std::string url;
    std::string method = "GET"; // GET, POST, DELETE or PUT
    std::vector<std::string> headers; // "Name: value"
    std::optional<std::string> body;
    // A streamed body (PUT): fileSize bytes read from the start of the descriptor.
    std::shared_ptr<const UniqueFd> file;
    std::int64_t fileSize = 0;
    // SHA-256 (lower-case hex) the streamed bytes must have; the transfer
    // fails instead of sending the last byte when they differ. Empty: none.
    std::string fileSHA256;
    double stallSeconds = 60;  // connecting, or no byte moving, for this long fails
    double totalSeconds = 300; // the whole transfer
    // The response body is capped while it is read; a longer one fails.
    std::size_t responseCap = 2'000'000;
    bool keepResponseBody = true;
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

// A transfer that did not produce a whole response. The message is libcurl's
// account, for logs only; users are told the hosted error it maps to.
class HttpTransferError : public std::runtime_error {
public:
    enum class Kind { transport, bodyTooLarge };
    HttpTransferError(Kind kind, const std::string& detail) : std::runtime_error(detail), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// What the transport trusts and where it connects. The defaults are the
// system's certificate store and name resolution; tests replace them to
// reach an in-process server with a certificate authority of their own.
struct HttpTrust {
    // PEM certificate authority trusted instead of the system store (tests only).
    std::string certificateAuthorityPem;
    // libcurl resolve entries, "host:port:address" (tests only).
    std::vector<std::string> resolve;
};

// Runs HTTPS transfers on one thread of its own (a libcurl multi handle), so
// that the caller's executor never blocks on the network. send() resumes the
// awaiting task on its own executor. Only https is spoken; no cookies, no
// cache, no redirects. Cancelling the awaiting task aborts the transfer from
// its progress callback and the task ends with CancellationError.
//
// Destroying the transport aborts what is still running: those tasks end with
// CancellationError.
class HttpTransport {
public:
    explicit HttpTransport(HttpTrust trust = {});
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    // The response of any status, or HttpTransferError, or CancellationError.
    Task<HttpResponse> send(HttpRequest request);

private:
    struct Engine;
    std::shared_ptr<Engine> engine_;
};

} // namespace zelvor
