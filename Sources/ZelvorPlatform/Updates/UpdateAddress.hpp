#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zelvor {

// The parts of an address the updater holds its feed and archives to,
// parsed by libcurl's URL parser (the one that will fetch it).
struct UpdateAddress {
    std::string scheme; // as written, case kept
    std::string host;
    bool hasUser = false;
    bool hasPassword = false;
    bool hasQuery = false;
    bool hasFragment = false;

    // Nothing when the text is not an absolute URL.
    static std::optional<UpdateAddress> parse(std::string_view text);

    // The feed: exactly "https", a host, no user, password, query or fragment.
    bool isSecureFeed() const;
    // An archive: exactly "https", a host, no user, password or fragment (a query may sign it).
    bool isSecureDownload() const;
};

} // namespace zelvor
