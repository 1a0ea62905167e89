#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace zelvor {

// A random (version 4) UUID. Capture ids and report names use the lower-case
// text; temporary and staging names use the canonical upper-case one.
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    static Uuid random();

    std::string lowercased() const;
    std::string uppercased() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;
};

} // namespace zelvor
