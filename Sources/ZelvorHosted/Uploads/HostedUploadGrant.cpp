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

} // namespace zelvor
