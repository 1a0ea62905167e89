/*
 * Reads typed fields from the service's JSON answers and calls invalidResponse() when one is
 * missing or of the wrong type. decodeAnswer comes first and insists on an object at the top,
 * which the field readers then search by key.
 */
#include "ZelvorHosted/Requests/ServiceJson.hpp"

namespace zelvor::hosted {

Json decodeAnswer(std::string_view body) {
    try {
        Json document = decodeJson(body);
        if (!document.is_object()) invalidResponse();
        return document;
    } catch (const JsonError&) {
        invalidResponse();
    }
}

std::string requiredString(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) invalidResponse();
    return found->get<std::string>();
}

std::int64_t requiredInteger(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) invalidResponse();
    // A larger unsigned value would turn negative in the conversion: 9223372036854775807 passes,
    // 9223372036854775808 does not.
    if (found->is_number_unsigned() && found->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        invalidResponse();
    return found->get<std::int64_t>();
}

std::optional<std::string> optionalString(const Json& object, const char* key) {
    const auto found = object.find(key);
    // A missing key and an explicit null both mean no value; another type is still an error.
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) invalidResponse();
    return found->get<std::string>();
}

// The returned reference points into object, which must outlive it.
const Json& requiredObject(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_object()) invalidResponse();
    return *found;
}

const Json& requiredArray(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array()) invalidResponse();
    return *found;
}

} // namespace zelvor::hosted
