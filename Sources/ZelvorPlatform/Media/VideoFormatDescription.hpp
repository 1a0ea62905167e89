#pragma once
#include "ZelvorPlatform/Media/VideoFrame.hpp"

#include <cstdint>
#include <vector>

namespace zelvor {

// What a decoder or a muxer needs to read the samples of one encoder session:
// the picture size, the colour tags and the AVCDecoderConfigurationRecord
// (avcC) holding the stream's SPS and PPS. Every sample of a session shares one.
struct VideoFormatDescription {
    int width = 0;
    int height = 0;
    VideoColour colour;
    std::vector<std::uint8_t> avcC;

    friend bool operator==(const VideoFormatDescription&, const VideoFormatDescription&) = default;
};

} // namespace zelvor
