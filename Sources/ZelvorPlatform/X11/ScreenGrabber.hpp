#pragma once
#include "ZelvorPlatform/X11/DisplayInfo.hpp"
#include "ZelvorPlatform/X11/XcbConnection.hpp"

#include <cstdint>
#include <optional>

namespace zelvor {

// A grabbed picture: 32-bit pixels, bytes B, G, R, X in memory (libyuv's
// "ARGB"). Writable, so the cursor can be drawn into it.
struct ScreenImage {
    std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};

// Throws the stream's invalidParameter error unless the screen stores its
// pixels as 32-bit little-endian words with 8-bit red, green and blue.
void requireSupportedPixelFormat(const XcbConnection& connection);

// Copies areas of the root window into memory: through a MIT-SHM segment
// when the server allows it, otherwise through GetImage replies.
class ScreenGrabber {
public:
    ScreenGrabber(XcbConnection& connection, bool allowSharedMemory, const ReplyWait& wait);
    ~ScreenGrabber();
    ScreenGrabber(const ScreenGrabber&) = delete;
    ScreenGrabber& operator=(const ScreenGrabber&) = delete;

    // The area's picture, valid until the next grab; nothing when the server
    // refuses (an area off the screen). Throws XcbWaitAbandoned.
    std::optional<ScreenImage> grab(const DisplayBounds& area, const ReplyWait& wait);
    // Makes the shared segment large enough for the area ahead of the first
    // grab, so usesSharedMemory() tells how grabs will go.
    void prepare(const DisplayBounds& area, const ReplyWait& wait);
    bool usesSharedMemory() const { return segmentUsable_; }

private:
    bool attachSegment(std::size_t bytes, const ReplyWait& wait);
    void releaseSegment();
    std::optional<ScreenImage> grabShared(const DisplayBounds& area, const ReplyWait& wait);
    std::optional<ScreenImage> grabPlain(const DisplayBounds& area, const ReplyWait& wait);

    XcbConnection& connection_;
    bool segmentUsable_ = false;
    std::uint32_t segment_ = 0;
    std::uint8_t* segmentMemory_ = nullptr;
    std::size_t segmentBytes_ = 0;
    XcbReply<void> plainReply_;
};

} // namespace zelvor
