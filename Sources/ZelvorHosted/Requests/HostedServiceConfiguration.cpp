/*
 * Turns a configured address into a normalised https origin and holds later addresses to it. The
 * factories first separate a missing or unparsable setting from one that is present but
 * unacceptable. The constructor then checks the parts, rebuilds the text and parses it again. Text
 * and parsed form are set together, so sameOriginURL can resolve against the one and compare with
 * the other.
 */
#include "ZelvorHosted/Requests/HostedServiceConfiguration.hpp"

#include "ZelvorHosted/Requests/HostedServiceError.hpp"
#include "ZelvorPlatform/Base/BuildInfo.hpp"

namespace zelvor {

namespace {

using Kind = HostedServiceError::Kind;

WebAddress requireOrigin(std::string_view text) {
    const auto address = WebAddress::parse(text);
    if (!address) throw HostedServiceError(Kind::invalidServiceURL);
    if (!address->host || address->host->empty()) throw HostedServiceError(Kind::invalidServiceURL);
    if (address->user || address->password || address->query || address->fragment)
        throw HostedServiceError(Kind::invalidServiceURL);
    // A bare "/" passes as no path; "/api" is refused, because the rebuilt origin has no place for
    // a path and would drop it silently.
    if (!address->path.empty() && address->path != "/") throw HostedServiceError(Kind::invalidServiceURL);
    if (address->scheme != "https") throw HostedServiceError(Kind::invalidServiceURL);
    return *address;
}

} // namespace

HostedServiceConfiguration HostedServiceConfiguration::bundled() { return fromSetting(build::kServiceURL); }

HostedServiceConfiguration HostedServiceConfiguration::fromSetting(std::string_view value) {
    // Both cases must be caught here, before the constructor reports the same text as
    // invalidServiceURL.
    if (value.empty() || !WebAddress::parse(value)) throw HostedServiceError(Kind::notConfigured);
    return HostedServiceConfiguration(value);
}

HostedServiceConfiguration::HostedServiceConfiguration(std::string_view baseURL) {
    const WebAddress written = requireOrigin(baseURL);
    std::string normal = "https://" + *written.lowercaseHost();
    if (written.port) normal += ":" + *written.port;
    const auto rebuilt = WebAddress::parse(normal);
    if (!rebuilt) throw HostedServiceError(Kind::invalidServiceURL);
    baseURL_ = std::move(normal);
    origin_ = *rebuilt;
}

WebAddress HostedServiceConfiguration::sameOriginURL(std::string_view reference) const {
    const auto resolved = WebAddress::resolve(reference, baseURL_);
    if (!resolved) throw HostedServiceError(Kind::invalidResponse);
    if (resolved->scheme != origin_.scheme) throw HostedServiceError(Kind::invalidResponse);
    if (resolved->lowercaseHost() != origin_.lowercaseHost()) throw HostedServiceError(Kind::invalidResponse);
    if (resolved->effectivePort() != origin_.effectivePort()) throw HostedServiceError(Kind::invalidResponse);
    if (resolved->user || resolved->password || resolved->fragment) throw HostedServiceError(Kind::invalidResponse);
    return *resolved;
}

} // namespace zelvor
