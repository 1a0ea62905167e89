/*
 * Draws UUIDs from the kernel's random source and writes them as hyphenated hexadecimal text.
 */
#include "ZelvorPlatform/Uuid.hpp"

#include "ZelvorPlatform/PlatformError.hpp"

#include <cerrno>
#include <sys/random.h>

namespace zelvor {

namespace {

std::string text(const Uuid& uuid, const char* digits) {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < uuid.bytes.size(); ++i) {
        // Gives groups of 8-4-4-4-12 digits: 32 digits and 4 hyphens make the 36 reserved.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += digits[uuid.bytes[i] >> 4];
        out += digits[uuid.bytes[i] & 0x0f];
    }
    return out;
}

} // namespace

Uuid Uuid::random() {
    Uuid uuid;
    std::size_t filled = 0;
    while (filled < uuid.bytes.size()) {
        // May be interrupted or return fewer bytes than asked, so the loop goes on from `filled`.
        const ssize_t n = ::getrandom(uuid.bytes.data() + filled, uuid.bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw posixError(errno, "getrandom");
        }
        filled += static_cast<std::size_t>(n);
    }
    // Sets the version to 4 and the variant bits to binary 10: 0xff becomes 0x4f here and 0xbf in
    // byte 8.
    uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0f) | 0x40);
    uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3f) | 0x80);
    return uuid;
}

std::string Uuid::lowercased() const { return text(*this, "0123456789abcdef"); }

std::string Uuid::uppercased() const { return text(*this, "0123456789ABCDEF"); }

} // namespace zelvor
