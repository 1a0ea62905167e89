#pragma once
#include "ZelvorHosted/Requests/HostedServiceError.hpp"
#include "ZelvorPlatform/Files/Json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvor::hosted {

// Reading the service's JSON answers: keys as named, other keys ignored,
// and every missing key or wrong type is invalidResponse.

Json decodeAnswer(std::string_view body);
std::string requiredString(const Json& object, const char* key);
std::int64_t requiredInteger(const Json& object, const char* key);
// Missing or null: none.
std::optional<std::string> optionalString(const Json& object, const char* key);
const Json& requiredObject(const Json& object, const char* key);
const Json& requiredArray(const Json& object, const char* key);

[[noreturn]] inline void invalidResponse() { throw HostedServiceError(HostedServiceError::Kind::invalidResponse); }

} // namespace zelvor::hosted
