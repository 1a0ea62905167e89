#pragma once
#include "ZelvorPlatform/Updates/UpdateSignature.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvor {

// One version the feed offers.
struct UpdateItem {
    std::string version;    // the version shown to people, "0.2.0"
    std::int64_t build = 0; // compared with the running build; only a higher one installs
    std::string url;        // https address of the archive
    std::int64_t size = 0;  // the archive's exact size in bytes
    std::string signature;  // 64-byte Ed25519 signature of the archive's bytes

    friend bool operator==(const UpdateItem&, const UpdateItem&) = default;
};

// The update feed: a JSON document published at the feed address with its
// detached signature beside it (the same address with ".sig" appended,
// holding the base64 of the Ed25519 signature of the feed's bytes).
//
//   {"v": 1, "updates": [{"version": "0.2.0", "build": 7,
//     "url": "https://…/Zelvornic-0.2.0.tar.xz", "size": 123456,
//     "signature": "<base64 of the archive's signature>"}]}
//
// The signature is checked before a byte of the feed is parsed.
struct UpdateFeed {
    static constexpr std::size_t kMaximumFeedBytes = 1 << 20;
    static constexpr std::size_t kMaximumSignatureBytes = 1024;
    static constexpr std::int64_t kMaximumArchiveBytes = std::int64_t{2} << 30;

    std::vector<UpdateItem> updates;

    // The signature file's address for a feed address.
    static std::string signatureAddress(std::string_view feedAddress);

    // Checks the detached signature (base64 text, trailing white space
    // allowed) with the key, then parses the feed. feedSignatureInvalid or
    // feedInvalid (any item without a valid https address, a build of at
    // least 1, a size of 1 byte to kMaximumArchiveBytes or a 64-byte
    // signature makes the whole feed invalid).
    static UpdateFeed verified(std::string_view feed, std::string_view signatureText, const UpdatePublicKey& key);

    // The highest build above `installedBuild`; nothing when there is none,
    // so an older or equal version is never offered.
    std::optional<UpdateItem> newestAbove(std::int64_t installedBuild) const;
};

} // namespace zelvor
