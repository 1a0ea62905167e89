/*
 * Turns a base64 Ed25519 public key into an OpenSSL key object and checks signatures with it.
 * fromBase64() hands out a key only after OpenSSL has accepted it, so verifies() uses the pointer
 * without testing it.
 */
#include "ZelvorPlatform/Updates/UpdateSignature.hpp"

#include "ZelvorPlatform/Files/Base64.hpp"

#include <openssl/evp.h>

namespace zelvor {

// Copies of an UpdatePublicKey share one Key and the last one frees the OpenSSL object.
// EVP_PKEY_free accepts null, so a Key whose creation failed can be destroyed too.
struct UpdatePublicKey::Key {
    EVP_PKEY* key = nullptr;
    ~Key() { EVP_PKEY_free(key); }
};

std::optional<UpdatePublicKey> UpdatePublicKey::fromBase64(std::string_view text) {
    const std::optional<std::string> bytes = decodeBase64(text);
    if (!bytes || bytes->size() != kKeyBytes) return std::nullopt;
    auto key = std::make_shared<Key>();
    key->key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                           reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size());
    if (!key->key) return std::nullopt;
    return UpdatePublicKey(std::move(key));
}

bool UpdatePublicKey::verifies(std::string_view signature, const void* data, std::size_t size) const {
    if (signature.size() != kSignatureBytes) return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // Only exactly 1 is success: OpenSSL reports errors with other values, some negative, which
    // would count as true.
    if (!context) return false;
    // Ed25519 signs the message itself: no digest is named.
    bool valid = EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key_->key) == 1 &&
                 EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                  static_cast<const unsigned char*>(data), size) == 1;
    EVP_MD_CTX_free(context);
    return valid;
}

} // namespace zelvor
