#pragma once
#include "ZelvorPlatform/Logging/LogSink.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zelvor {

// Every JSON document of the tree goes through nlohmann-json. Objects keep
// their keys sorted, so pretty output is the "sorted keys" form readers expect.
using Json = nlohmann::json;

// Thrown when a document cannot be encoded or decoded. The message is the
// sentence a user may see; the detail says what exactly was wrong, for the log.
class JsonError : public std::runtime_error {
public:
    explicit JsonError(const std::string& message) : std::runtime_error(message), detail_(message) {}
    JsonError(const std::string& message, std::string detail)
        : std::runtime_error(message), detail_(std::move(detail)) {}
    const std::string& detail() const noexcept { return detail_; }

private:
    std::string detail_;
};

enum class JsonStyle { compact, pretty };

// What a user is told of a document that does not decode.
inline constexpr std::string_view kDamagedDocumentMessage = "A saved file is damaged and could not be read.";

// No document of ours nests deeper than a few levels; deeper text is refused
// while it is parsed, before its tree is built.
inline constexpr int kMaximumJsonDepth = 64;

// Encodes a document. A NaN or infinite number anywhere fails instead of
// being written as null.
std::string encodeJson(const Json& document, JsonStyle style = JsonStyle::compact);

// Decodes text strictly: one value, no comments, no trailing garbage, no
// nesting deeper than kMaximumJsonDepth. A failure throws JsonError with
// kDamagedDocumentMessage and writes the parser's account to `log` (by
// default the process's "json" logger).
Json decodeJson(std::string_view text);
Json decodeJson(std::string_view text, const Logger& log);

} // namespace zelvor
