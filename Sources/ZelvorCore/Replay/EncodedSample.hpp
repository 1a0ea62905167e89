#pragma once
#include "ZelvorPlatform/Media/MediaTime.hpp"
#include "ZelvorPlatform/Media/VideoFormatDescription.hpp"
#include "ZelvorPlatform/Media/VideoSampleBuffer.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace zelvor {

// One encoded H.264 sample as the encoder session made it: AVCC data and the
// session's shared format description. The ring, snapshots and the exporter
// share the immutable buffer and never copy its bytes.
struct EncodedSample {
    std::shared_ptr<const VideoSampleBuffer> buffer;

    // Bytes of encoded data; 0 without a buffer.
    std::int64_t totalSampleSize() const;
    bool isKeyframe() const { return buffer && buffer->isKeyframe; }

    static EncodedSample make(std::vector<std::uint8_t> data, MediaTime presentationTime, MediaTime duration,
                              bool isKeyframe, std::shared_ptr<const VideoFormatDescription> formatDescription);
};

} // namespace zelvor
