#pragma once
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zelvor {

// Every JSON document of the tree goes through nlohmann-json. Objects keep
// their keys sorted, so pretty output is the "sorted keys" form readers expect.
using Json = nlohmann::json;

// Thrown when a document cannot be encoded or decoded; the message says why.
class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class JsonStyle { compact, pretty };

// Encodes a document. A NaN or infinite number anywhere fails instead of
// being written as null.
std::string encodeJson(const Json& document, JsonStyle style = JsonStyle::compact);

// Decodes text strictly: one value, no comments, no trailing garbage.
Json decodeJson(std::string_view text);

} // namespace zelvor
