#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace zelvor {

// String raw values of the enums that are stored or logged. Each enum lists
// its case names in declaration order (cases numbered from 0) by specialising
// RawValues; the raw value of a case is its name.
template <class E>
struct RawValues;

template <class E>
constexpr std::string_view rawValue(E value) {
    const auto& names = RawValues<E>::names;
    const auto index = static_cast<std::size_t>(value);
    return index < names.size() ? names[index] : std::string_view{};
}

// The case whose name equals raw exactly; no value for any other text.
template <class E>
constexpr std::optional<E> fromRawValue(std::string_view raw) {
    const auto& names = RawValues<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == raw) return static_cast<E>(i);
    return std::nullopt;
}

} // namespace zelvor
