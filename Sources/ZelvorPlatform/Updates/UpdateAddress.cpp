/*
 * Splits an address with libcurl's URL parser and records its scheme, its host and which optional
 * parts it carries. The scheme and the presence of a host come from the text as written, the rest
 * from the parsed handle. The two predicates read only those recorded fields, so judging an
 * address needs no further parsing.
 */
#include "ZelvorPlatform/Updates/UpdateAddress.hpp"

#include <curl/curl.h>

#include <memory>

namespace zelvor {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(url, which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
    std::string text(value);
    curl_free(value);
    return text;
}

} // namespace

std::optional<UpdateAddress> UpdateAddress::parse(std::string_view text) {
    // libcurl receives a C string, so anything after a NUL would escape the parse yet remain in
    // the caller's text.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return std::nullopt;
    const std::string copy(text);
    if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    UpdateAddress address;
    address.scheme = std::string(text.substr(0, colon));
    // libcurl reads "https:///x" as the host "x"; as written, it has none.
    const std::string_view rest = text.substr(colon + 1);
    const bool hasAuthority = rest.starts_with("//") && rest.size() > 2 && rest.find_first_of("/?#", 2) != 2;
    address.host = hasAuthority ? part(url.get(), CURLUPART_HOST).value_or("") : "";
    address.hasUser = part(url.get(), CURLUPART_USER).has_value();
    address.hasPassword = part(url.get(), CURLUPART_PASSWORD).has_value();
    address.hasQuery = part(url.get(), CURLUPART_QUERY).has_value();
    address.hasFragment = part(url.get(), CURLUPART_FRAGMENT).has_value();
    return address;
}

bool UpdateAddress::isSecureFeed() const { return isSecureDownload() && !hasQuery; }

bool UpdateAddress::isSecureDownload() const {
    return scheme == "https" && !host.empty() && !hasUser && !hasPassword && !hasFragment;
}

} // namespace zelvor
