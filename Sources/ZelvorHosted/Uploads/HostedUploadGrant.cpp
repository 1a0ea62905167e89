/*
 * Decodes upload grants from the service's JSON and builds the host settings that decide where
 * uploads may go. decode() checks only that the fields are present with the right types;
 * HostedServiceClient::uploadRequest() judges their values.
 */
#include "ZelvorHosted/Uploads/HostedUploadGrant.hpp"

#include "ZelvorHosted/Requests/ServiceJson.hpp"

namespace zelvor {

HostedUploadGrant HostedUploadGrant::decode(const Json& element) {
    if (!element.is_object()) hosted::invalidResponse();
    HostedUploadGrant grant;
    grant.kind = hosted::requiredString(element, "kind");
    grant.url = hosted::requiredString(element, "url");
    grant.method = hosted::requiredString(element, "method");
    for (const auto& [name, value] : hosted::requiredObject(element, "headers").items()) {
        if (!value.is_string()) hosted::invalidResponse();
        grant.headers.emplace_back(name, value.get<std::string>());
    }
    grant.expiresAt = hosted::requiredString(element, "expiresAt");
    return grant;
}

namespace {

// Labels of letters, digits and inner hyphens, joined by single dots.
bool isHostName(std::string_view name) {
    if (name.empty() || name.size() > 253) return false;
    std::size_t label = 0;
    char previous = '.';
    for (const char c : name) {
        if (c == '.') {
            // Refuses an empty label, as in ".a" or "a..b", and one ending in a hyphen, as in
            // "a-.b".
            if (label == 0 || previous == '-') return false;
            label = 0;
        } else {
            // Capitals are refused, since these names are later compared with a lowercased host.
            const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
            if (!letterOrDigit && !(c == '-' && label > 0)) return false;
            if (++label > 63) return false;
        }
        previous = c;
    }
    return label > 0 && previous != '-';
}

} // namespace

HostedUploadHosts HostedUploadHosts::fromSettings(std::string_view blobAPIHost, std::string_view blobHostSuffix) {
    HostedUploadHosts hosts;
    if (isHostName(blobAPIHost)) hosts.blobAPIHost = blobAPIHost;
    // The dot is cut off for the check because isHostName() refuses a leading one: ".blob.example"
    // is tested as "blob.example" and stored whole. Each setting is judged by itself, and a bad
    // one leaves its field at the default.
    if (blobHostSuffix.size() > 1 && blobHostSuffix.front() == '.' && isHostName(blobHostSuffix.substr(1)))
        hosts.blobHostSuffix = blobHostSuffix;
    return hosts;
}

} // namespace zelvor
