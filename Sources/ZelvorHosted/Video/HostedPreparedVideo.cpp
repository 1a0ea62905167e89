/*
 * Hashes the anchor's PNG bytes afresh on every call; nothing is cached.
 */
#include "ZelvorHosted/Video/HostedPreparedVideo.hpp"

#include "ZelvorPlatform/Files/Sha256.hpp"

namespace zelvor {

std::string HostedVideoAnchor::sha256() const {
    Sha256 digest;
    digest.update(data);
    return digest.finishHex();
}

} // namespace zelvor
