#pragma once
#include "ZelvorPlatform/MediaTime.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zelvor {

// Immutable bytes shared by everyone who holds them; never copied.
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// One encoded H.264 sample: AVCC data (NAL units, each behind a four-byte
// big-endian length) and the avcC record of the session that made it. The
// ring, snapshots and the exporter pass it along by reference only.
struct EncodedSample {
    SharedBytes data;
    SharedBytes formatDescription; // the avcC record, one per encoder session
    MediaTime presentationTime;
    MediaTime duration;
    bool isKeyframe = false;

    // Bytes of encoded data; 0 without data.
    std::int64_t totalSampleSize() const;

    static SharedBytes share(std::vector<std::uint8_t> bytes);
};

} // namespace zelvor
