#pragma once
#include "ZelvorPlatform/X11/ScreenGrabber.hpp"
#include "ZelvorPlatform/X11/XcbConnection.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace zelvor {

// The pointer's picture: premultiplied ARGB words, placed on the X screen.
struct CursorImage {
    // Top-left corner on the screen (the pointer position less the hot spot).
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    // Changes whenever the cursor's shape changes.
    std::uint32_t serial = 0;
    std::vector<std::uint32_t> pixels;

    bool samePlacement(const CursorImage& other) const {
        return x == other.x && y == other.y && width == other.width && height == other.height &&
               serial == other.serial;
    }
};

// Draws the cursor over an image whose top-left corner is at (originX,
// originY) on the screen, clipped to the image.
void compositeCursor(ScreenImage& image, int originX, int originY, const CursorImage& cursor);

// Reads the current cursor through XFIXES.
class CursorReader {
public:
    CursorReader(XcbConnection& connection, const ReplyWait& wait);
    bool available() const { return available_; }
    // Nothing when XFIXES is missing or the server has no cursor to give.
    std::optional<CursorImage> read(const ReplyWait& wait);

private:
    XcbConnection& connection_;
    bool available_ = false;
};

} // namespace zelvor
