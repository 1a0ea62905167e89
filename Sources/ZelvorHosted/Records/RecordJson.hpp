#pragma once
#include "ZelvorPlatform/Files/Json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zelvor::hostedrecords {

// The records beside a clip are written compactly with their keys in
// declaration order, so they are built as ordered objects.
using OrderedJson = nlohmann::ordered_json;

std::string encodeRecord(const OrderedJson& json);

// The text decoded strictly as one JSON object; JsonError otherwise.
Json decodeRecordObject(std::string_view text, std::string_view record);

// A required string member; JsonError when it is missing or not a string.
std::string requiredString(const Json& object, const char* key, std::string_view record);
std::int64_t requiredInteger(const Json& object, const char* key, std::string_view record);
// A string member that may be missing or null; JsonError for any other type.
std::optional<std::string> optionalString(const Json& object, const char* key, std::string_view record);

// The 8-4-4-4-12 hexadecimal form of a UUID, in either letter case.
bool isUuidText(std::string_view text);

} // namespace zelvor::hostedrecords
