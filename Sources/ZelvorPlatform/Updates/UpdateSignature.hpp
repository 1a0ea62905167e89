#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zelvor {

// An Ed25519 public key that checks the update feed and its archives
// (OpenSSL). The key comes only from the build's settings.
class UpdatePublicKey {
public:
    static constexpr std::size_t kKeyBytes = 32;
    static constexpr std::size_t kSignatureBytes = 64;

    // The key from its standard base64 text; nothing unless that decodes to
    // exactly 32 bytes that OpenSSL takes as an Ed25519 key.
    static std::optional<UpdatePublicKey> fromBase64(std::string_view text);

    // True only for a 64-byte signature of exactly these bytes.
    bool verifies(std::string_view signature, const void* data, std::size_t size) const;
    bool verifies(std::string_view signature, std::string_view message) const {
        return verifies(signature, message.data(), message.size());
    }

private:
    struct Key;
    explicit UpdatePublicKey(std::shared_ptr<const Key> key) : key_(std::move(key)) {}
    std::shared_ptr<const Key> key_;
};

} // namespace zelvor
