/*
 * Builds samples by moving the bytes into a const shared buffer, so a caller that passes its
 * vector as an rvalue has nothing copied, and reads the size back as a signed number.
 */
#include "ZelvorCore/Replay/EncodedSample.hpp"

#include <utility>

namespace zelvor {

std::int64_t EncodedSample::totalSampleSize() const {
    return buffer ? static_cast<std::int64_t>(buffer->totalSampleSize()) : 0;
}

EncodedSample EncodedSample::make(std::vector<std::uint8_t> data, MediaTime presentationTime, MediaTime duration,
                                  bool isKeyframe, std::shared_ptr<const VideoFormatDescription> formatDescription) {
    return EncodedSample{std::make_shared<const VideoSampleBuffer>(VideoSampleBuffer{
        std::move(data), presentationTime, duration, isKeyframe, std::move(formatDescription)})};
}

} // namespace zelvor
