#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zelvor {

// A URL split into its parts by libcurl's URL parser. Parts are kept as the
// text wrote them (percent-encoding untouched); an absent part is none, and
// an empty query or fragment ("?" or "#" with nothing after) counts as present.
struct WebAddress {
    std::optional<std::string> scheme;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> host;
    std::optional<std::string> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
    // The absolute form, as libcurl writes it back.
    std::string absolute;

    // Parses an absolute URL; none when it does not parse or has no scheme.
    static std::optional<WebAddress> parse(std::string_view text);
    // Resolves a reference (absolute, or relative such as "/api/x") against
    // an absolute base; none when it does not parse.
    static std::optional<WebAddress> resolve(std::string_view reference, std::string_view base);

    // The written port, else 443 for "https", else 80.
    int effectivePort() const;
    std::optional<std::string> lowercaseHost() const;
};

std::string asciiLowercase(std::string_view text);

} // namespace zelvor
