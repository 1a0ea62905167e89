/*
 * Computes SHA-256 digests through an OpenSSL context held behind a pointer. Bytes go in over any
 * number of updates, then one finish ends the digest. The finished flag turns later updates or a
 * second finish into a logic_error before OpenSSL is called.
 */
#include "ZelvorPlatform/Files/Sha256.hpp"

#include <openssl/evp.h>
#include <stdexcept>

namespace zelvor {

struct Sha256::Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool finished = false;
    // Freeing a null context does nothing, so this also serves a constructor that throws because
    // allocation failed.
    ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    if (!context_->ctx || EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is unavailable.");
}

// Defined here because unique_ptr needs the complete Context to delete it.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

void Sha256::update(const void* data, std::size_t size) {
    if (context_->finished) throw std::logic_error("SHA-256 updated after it finished");
    if (EVP_DigestUpdate(context_->ctx, data, size) != 1) throw std::runtime_error("SHA-256 failed.");
}

std::array<std::uint8_t, 32> Sha256::finish() {
    if (context_->finished) throw std::logic_error("SHA-256 finished twice");
    // Set before the final call, so a failure there also leaves the hasher closed.
    context_->finished = true;
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->ctx, digest.data(), &length) != 1 || length != digest.size())
        throw std::runtime_error("SHA-256 failed.");
    return digest;
}

std::string Sha256::finishHex() {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const auto byte : finish()) {
        // High half first: 0xa7 becomes "a7".
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0xf]);
    }
    return out;
}

std::string Sha256::hex(std::string_view bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finishHex();
}

} // namespace zelvor
