#pragma once
#include "ZelvorPlatform/Files/Json.hpp"

#include <cstdint>

namespace zelvor::reportinput {

// A JSON integer equal to 1; the double 1.0 is not one.
inline bool isIntegerOne(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() == 1;
    return value.is_number_integer() && value.get<std::int64_t>() == 1;
}

} // namespace zelvor::reportinput
