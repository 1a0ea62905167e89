#include "ZelvorPlatform/Files/Json.hpp"

#include <cmath>

namespace zelvor {

namespace {

void requireFinite(const Json& value) {
    if (value.is_number_float()) {
        if (!std::isfinite(value.get<double>()))
            throw JsonError("A number in the document is not finite and cannot be written as JSON.");
        return;
    }
    if (value.is_structured())
        for (const auto& child : value) requireFinite(child);
}

} // namespace

std::string encodeJson(const Json& document, JsonStyle style) {
    requireFinite(document);
    try {
        return style == JsonStyle::pretty ? document.dump(2) : document.dump();
    } catch (const Json::exception& e) {
        throw JsonError(e.what());
    }
}

Json decodeJson(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end(), nullptr, true, false);
    } catch (const Json::exception& e) {
        throw JsonError(e.what());
    }
}

} // namespace zelvor
