#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zelvor {

// Incremental SHA-256 over OpenSSL's EVP interface.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    void update(const void* data, std::size_t size);
    // Ends the digest; the hasher cannot be updated afterwards.
    std::array<std::uint8_t, 32> finish();
    // Ends the digest as 64 lower-case hexadecimal digits.
    std::string finishHex();

    static std::string hex(std::string_view bytes);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

} // namespace zelvor
