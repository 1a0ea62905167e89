#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zelvor {

// Removes percent-encoding. Fails on a "%" not followed by two hex digits and
// on a result that is not valid UTF-8.
std::optional<std::string> removingPercentEncoding(std::string_view text);

// A URI reference split into its RFC 3986 components, each kept exactly as
// written (still percent-encoded). Parsing is strict: a character outside the
// grammar, a bad escape or a malformed authority makes the reference invalid.
struct UrlReference {
    std::optional<std::string> scheme;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> host; // present (perhaps empty) exactly when an authority is
    std::optional<std::string> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    static std::optional<UrlReference> parse(std::string_view text);

    // The components put back together.
    std::string recomposed() const;
    // The path without percent-encoding, or none when that fails.
    std::optional<std::string> decodedPath() const;
};

} // namespace zelvor
