#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zelvor {

// Standard base64 (RFC 4648 alphabet, "=" padding to a multiple of four
// characters). Decoding is strict: any other character, a missing or
// misplaced padding, or non-zero bits in the padding give nothing.
std::string encodeBase64(std::string_view bytes);
std::optional<std::string> decodeBase64(std::string_view text);

} // namespace zelvor
