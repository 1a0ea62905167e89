/*
 * Turns JSON trees into text and text into trees, rethrowing the JSON library's exceptions as
 * JsonError on both paths. Encoding walks the whole tree for numbers that JSON cannot hold before
 * it dumps. Decoding parses under a callback that stops at the depth limit; both kinds of decoding
 * failure end in one helper, which logs the detail and then throws the fixed user sentence.
 */
#include "ZelvorPlatform/Files/Json.hpp"

#include <cmath>

namespace zelvor {

namespace {

// Integers, strings, booleans and null pass both tests untouched; only floats can be non-finite.
void requireFinite(const Json& value) {
    if (value.is_number_float()) {
        if (!std::isfinite(value.get<double>()))
            throw JsonError("A number in the document is not finite and cannot be written as JSON.");
        return;
    }
    if (value.is_structured())
        for (const auto& child : value) requireFinite(child);
}

const Logger& documentLogger() {
    static const Logger logger(makeSystemLogSink(), "json");
    return logger;
}

struct NestingTooDeep {};

// Called by the parser for every value; `depth` counts the containers around
// the one that opens.
bool refuseDeepNesting(int depth, Json::parse_event_t event, Json&) {
    const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    // The outermost container arrives with depth 0, so 64 nested ones pass and the 65th, at depth
    // 64, throws. Returning false would only discard the value and let parsing go on.
    if (opens && depth >= kMaximumJsonDepth) throw NestingTooDeep{};
    return true;
}

// Where and what kind: the library's own message quotes the text it read
// last, and a document may hold a secret.
std::string failureAccount(const Json::exception& failure) {
    // Only parse errors carry a byte position. A number too large for a double, such as 1e999, is
    // another kind and is reported by its id alone.
    const auto* parse = dynamic_cast<const Json::parse_error*>(&failure);
    if (!parse) return "error " + std::to_string(failure.id);
    std::string account = "parse_error." + std::to_string(parse->id);
    switch (parse->id) {
    case 101: account += " (unexpected or invalid token)"; break;
    case 102: account += " (bad \\u escape)"; break;
    case 103: account += " (bad code point)"; break;
    default: break;
    }
    return account + " at byte " + std::to_string(parse->byte);
}

[[noreturn]] void refuse(const Logger& log, const std::string& detail) {
    log.error("A JSON document does not decode: " + detail);
    throw JsonError(std::string(kDamagedDocumentMessage), detail);
}

} // namespace

std::string encodeJson(const Json& document, JsonStyle style) {
    requireFinite(document);
    try {
        // A string that is not valid UTF-8 makes dump throw, hence the handler below.
        return style == JsonStyle::pretty ? document.dump(2) : document.dump();
    } catch (const Json::exception& e) {
        throw JsonError(e.what());
    }
}

Json decodeJson(std::string_view text) { return decodeJson(text, documentLogger()); }

Json decodeJson(std::string_view text, const Logger& log) {
    try {
        return Json::parse(text.begin(), text.end(), refuseDeepNesting, true, false);
    } catch (const NestingTooDeep&) {
        refuse(log, "nested deeper than " + std::to_string(kMaximumJsonDepth) + " levels");
    } catch (const Json::exception& e) {
        refuse(log, failureAccount(e));
    }
}

} // namespace zelvor
