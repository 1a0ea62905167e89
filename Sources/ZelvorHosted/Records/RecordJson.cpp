/*
 * Turns records into compact JSON text and reads them back with strict type checks. Decoding
 * starts at decodeRecordObject, whose object is then handed to the member readers. The required
 * readers share one lookup, and failed checks end in a JsonError whose detail names the record,
 * plus the key where a member is at fault.
 */
#include "ZelvorHosted/Records/RecordJson.hpp"

#include <cctype>
#include <cstdint>

namespace zelvor::hostedrecords {

namespace {

[[noreturn]] void refuse(std::string_view record, const char* key, const char* problem) {
    throw JsonError(std::string(kDamagedDocumentMessage),
                    std::string(record) + ": \"" + key + "\" " + problem);
}

// The reference points into `object`, so the object must outlive its use. A null member counts as
// found here and fails the caller's type check instead.
const Json& required(const Json& object, const char* key, std::string_view record) {
    const auto found = object.find(key);
    if (found == object.end()) refuse(record, key, "is missing");
    return *found;
}

} // namespace

std::string encodeRecord(const OrderedJson& json) {
    try {
        // dump() throws for a string that is not valid UTF-8; callers then see JsonError, as they
        // do for decoding.
        return json.dump();
    } catch (const OrderedJson::exception& error) {
        throw JsonError(error.what());
    }
}

Json decodeRecordObject(std::string_view text, std::string_view record) {
    Json json = decodeJson(text);
    if (!json.is_object())
        throw JsonError(std::string(kDamagedDocumentMessage), std::string(record) + " is not a JSON object");
    return json;
}

std::string requiredString(const Json& object, const char* key, std::string_view record) {
    const Json& value = required(object, key, record);
    if (!value.is_string()) refuse(record, key, "is not a string");
    return value.get<std::string>();
}

std::int64_t requiredInteger(const Json& object, const char* key, std::string_view record) {
    const Json& value = required(object, key, record);
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return value.get<std::int64_t>();
    refuse(record, key, "is not an integer");
}

std::optional<std::string> optionalString(const Json& object, const char* key, std::string_view record) {
    const auto found = object.find(key);
    // Missing and null both mean none, while an empty string is kept as a value.
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) refuse(record, key, "is not a string");
    return found->get<std::string>();
}

bool isUuidText(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Groups of 8, 4, 4 and 4 digits put the dashes at 8, 8+1+4 = 13, 18 and 23.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // The cast matters because isxdigit is undefined for negative char values, which bytes
        // above 127 can be.
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

} // namespace zelvor::hostedrecords
