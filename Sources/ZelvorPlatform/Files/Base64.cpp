/*
 * Converts bytes to base64 text and back, with one alphabet string behind both directions. The
 * decoding table is derived from that string at compile time, so the two cannot drift apart. Both
 * loops pack a group of 3 bytes or 4 characters into a 24-bit integer and then cut it up the other
 * way; only the last group may be short.
 */
#include "ZelvorPlatform/Files/Base64.hpp"

#include <array>
#include <cstdint>

namespace zelvor {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> decodingTable() {
    std::array<int, 256> table{};
    // -1 marks the bytes outside the alphabet, "=" among them, so padding in a wrong place fails
    // the ordinary lookup.
    for (auto& value : table)
        value = -1;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
    return table;
}

constexpr auto kDecoding = decodingTable();

} // namespace

std::string encodeBase64(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 3; ++j)
            group = (group << 8) | (j < count ? static_cast<unsigned char>(bytes[i + j]) : 0u);
        // A group of count bytes yields count + 1 characters. "M" (0x4D) gives the group 0x4D0000,
        // whose first indexes are 19 and 16, so the text is "TQ==".
        for (std::size_t j = 0; j < 4; ++j)
            text += j <= count ? kAlphabet[(group >> (18 - 6 * j)) & 0x3f] : '=';
    }
    return text;
}

std::optional<std::string> decodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            int value = 0;
            if (last && j >= 4 - padding) {
                if (c != '=') return std::nullopt;
            } else {
                value = kDecoding[static_cast<unsigned char>(c)];
                if (value < 0) return std::nullopt;
            }
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        // With padding 2, one byte is kept and the low 16 bits are checked: "TQ==" decodes to "M",
        // while "TR==" leaves 0x1000 set and is refused.
        const std::size_t kept = last ? 3 - padding : 3;
        // The bits a padded group leaves over must be zero, so each text has one meaning.
        if (last && padding > 0 && (group & ((1u << (8 * padding)) - 1)) != 0) return std::nullopt;
        for (std::size_t j = 0; j < kept; ++j)
            bytes += static_cast<char>((group >> (16 - 8 * j)) & 0xff);
    }
    return bytes;
}

} // namespace zelvor
