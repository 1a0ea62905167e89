#pragma once
#include "ZelvorHosted/Requests/WebAddress.hpp"

#include <string>
#include <string_view>

namespace zelvor {

// The validated origin of the hosted report service, and the same-origin
// rule every address from the service is held to. Made once at start-up
// from the bundle setting; an error there means the build has no hosted service.
class HostedServiceConfiguration {
public:
    // From the bundle setting "ZelvornicServiceURL" (the build's service
    // origin): notConfigured when it is empty or does not parse as a URL.
    static HostedServiceConfiguration bundled();
    // The same for a given setting value; used as written, never trimmed.
    static HostedServiceConfiguration fromSetting(std::string_view value);

    // Validates and normalises an origin: https, a host, no user, query or
    // fragment, a path of nothing or "/". invalidServiceURL otherwise.
    explicit HostedServiceConfiguration(std::string_view baseURL);

    // "https://host[:port]": lower-case host, the port only when written, no
    // trailing slash. The keyring item and the per-clip records are keyed by it.
    const std::string& baseURL() const { return baseURL_; }

    // Resolves a path or URL against the origin and accepts it only on the
    // origin (scheme, host, effective port), without user or fragment; a
    // query is allowed. invalidResponse otherwise.
    WebAddress sameOriginURL(std::string_view reference) const;

    friend bool operator==(const HostedServiceConfiguration&, const HostedServiceConfiguration&) = default;

private:
    std::string baseURL_;
    WebAddress origin_;
};

} // namespace zelvor
