#pragma once
// The service a test's records are read for: the origin "https://reports.test"
// with the service's same-origin rule (scheme, host in any letter case and
// effective port equal; no user, password or fragment; a query allowed), so
// the records are checked as the client checks them.

#include "ZelvorHosted/Records/HostedCaptureLink.hpp"
#include "ZelvorHosted/Records/HostedRecordError.hpp"

#include <algorithm>
#include <cctype>
#include <curl/curl.h>
#include <memory>
#include <optional>
#include <string>

namespace zelvor::testing {

inline constexpr const char* kTestOrigin = "https://reports.test";

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

inline std::optional<std::string> urlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, flags) != CURLUE_OK) return std::nullopt;
    std::string text(value);
    curl_free(value);
    return text;
}

inline std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

inline std::string sameOriginURL(const std::string& address) {
    const std::string resolved = address.rfind('/', 0) == 0 ? kTestOrigin + address : address;
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (curl_url_set(url.get(), CURLUPART_URL, resolved.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK)
        throw HostedRecordError();
    const auto scheme = urlPart(url.get(), CURLUPART_SCHEME);
    const auto host = urlPart(url.get(), CURLUPART_HOST);
    const auto port = urlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (scheme != "https" || !host || lowercase(*host) != "reports.test" || port != "443") throw HostedRecordError();
    if (urlPart(url.get(), CURLUPART_USER) || urlPart(url.get(), CURLUPART_PASSWORD) ||
        urlPart(url.get(), CURLUPART_FRAGMENT) || resolved.find('#') != std::string::npos)
        throw HostedRecordError();
    return resolved;
}

inline HostedRecordService testService() { return HostedRecordService{kTestOrigin, &sameOriginURL}; }

} // namespace zelvor::testing
