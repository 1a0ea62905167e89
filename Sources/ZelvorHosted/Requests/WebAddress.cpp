/*
 * Splits URLs into parts with a libcurl URL handle that lives for one call, and derives the port
 * and lower-case host from those parts. Parsing and resolving both refuse NUL bytes, load the
 * handle and pass it to one shared step that copies every part out. That step also gets the text
 * as written, because the handle alone does not tell an empty query or fragment from an absent
 * one.
 */
#include "ZelvorHosted/Requests/WebAddress.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>

namespace zelvor {

namespace {

struct UrlHandleDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// Any scheme parses, so that a foreign one can be told apart and refused.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME;

// libcurl allocates the text it returns, so it is copied and then released with curl_free. With
// flags 0 nothing is percent-decoded and no default port is filled in, which leaves an unwritten
// port as none.
std::optional<std::string> part(CURLU* handle, CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(handle, which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string text(value);
    curl_free(value);
    return text;
}

// Whether the reference itself writes a query or a fragment: the first "#"
// starts the fragment, the first "?" before it the query.
bool writesFragment(std::string_view text) { return text.find('#') != std::string_view::npos; }
// A "?" after the "#" belongs to the fragment: in "a#b?c" the positions are 3 and 1, so there is
// no query. Without a "#" find gives npos, the largest value, and the comparison holds.
bool writesQuery(std::string_view text) {
    const auto question = text.find('?');
    return question != std::string_view::npos && question < text.find('#');
}

// The handle must already hold a parsed URL. The reference is the caller's own text, never the
// base, so an empty query is restored only where the reference wrote it.
std::optional<WebAddress> describe(CURLU* handle, std::string_view reference) {
    WebAddress address;
    address.scheme = part(handle, CURLUPART_SCHEME);
    if (!address.scheme) return std::nullopt;
    address.user = part(handle, CURLUPART_USER);
    address.password = part(handle, CURLUPART_PASSWORD);
    address.host = part(handle, CURLUPART_HOST);
    address.port = part(handle, CURLUPART_PORT);
    address.path = part(handle, CURLUPART_PATH).value_or("");
    address.query = part(handle, CURLUPART_QUERY);
    address.fragment = part(handle, CURLUPART_FRAGMENT);
    // libcurl forgets an empty query or fragment; the text still wrote one.
    if (!address.query && writesQuery(reference)) address.query = "";
    if (!address.fragment && writesFragment(reference)) address.fragment = "";
    const auto absolute = part(handle, CURLUPART_URL);
    if (!absolute) return std::nullopt;
    address.absolute = *absolute;
    return address;
}

// libcurl takes a C string and would stop at an embedded NUL, parsing only the front of the text.
bool hasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

} // namespace

std::optional<WebAddress> WebAddress::parse(std::string_view text) {
    if (hasNul(text)) return std::nullopt;
    UrlHandle handle(curl_url());
    if (!handle) return std::nullopt;
    const std::string copy(text);
    if (curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), kParseFlags) != CURLUE_OK) return std::nullopt;
    return describe(handle.get(), text);
}

std::optional<WebAddress> WebAddress::resolve(std::string_view reference, std::string_view base) {
    if (hasNul(reference) || hasNul(base)) return std::nullopt;
    UrlHandle handle(curl_url());
    if (!handle) return std::nullopt;
    const std::string baseCopy(base);
    if (curl_url_set(handle.get(), CURLUPART_URL, baseCopy.c_str(), kParseFlags) != CURLUE_OK) return std::nullopt;
    const std::string copy(reference);
    // Setting a URL on a handle that already holds one resolves it against that one, so the base
    // must go in first. With the base path "/a/b", the reference "c" gives "/a/c".
    if (curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), kParseFlags) != CURLUE_OK) return std::nullopt;
    return describe(handle.get(), reference);
}

int WebAddress::effectivePort() const {
    if (port) {
        int value = 0;
        const auto* end = port->data() + port->size();
        // The number must use up the whole text; a port with other characters left over gives -1.
        if (std::from_chars(port->data(), end, value).ptr == end) return value;
        return -1;
    }
    return scheme == "https" ? 443 : 80;
}

std::optional<std::string> WebAddress::lowercaseHost() const {
    if (!host) return std::nullopt;
    return asciiLowercase(*host);
}

// Changes only the bytes A to Z, whatever the locale; bytes of multi-byte UTF-8 characters lie
// outside that range and stay as they are.
std::string asciiLowercase(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return result;
}

} // namespace zelvor
