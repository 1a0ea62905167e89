#pragma once
#include "ZelvorPlatform/Media/MediaTime.hpp"
#include "ZelvorPlatform/Media/VideoFormatDescription.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zelvor {

// One encoded H.264 picture as AVCC: every NAL unit preceded by its 4-byte
// big-endian length, no start codes, parameter sets only in the format
// description. Immutable once made, so the ring and the exporter share it.
struct VideoSampleBuffer {
    std::vector<std::uint8_t> data;
    MediaTime presentationTime;
    MediaTime duration;
    bool isKeyframe = false;
    std::shared_ptr<const VideoFormatDescription> formatDescription;

    std::size_t totalSampleSize() const { return data.size(); }
};

} // namespace zelvor
