#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace zelvor {

// A random (version 4) UUID: operation ids, generations and capture ids.
class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}
    // A new id from the kernel's random source.
    static Uuid random();

    const Bytes& bytes() const { return bytes_; }
    // The standard form: upper-case hexadecimal in 8-4-4-4-12 groups.
    std::string string() const;
    // The same form in lower case, as capture ids are written.
    std::string lowercaseString() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;

private:
    Bytes bytes_;
};

} // namespace zelvor
