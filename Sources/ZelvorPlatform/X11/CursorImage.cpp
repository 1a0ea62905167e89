/*
 * Reads the pointer's current picture from the X server through XFixes and blends it into a screen
 * image. read() gives the picture's top-left corner in the server's screen coordinates, and
 * compositeCursor() shifts that by the image's origin, clips it and blends pixel by pixel.
 */
#include "ZelvorPlatform/X11/CursorImage.hpp"

#include <algorithm>
#include <cstring>
#include <xcb/xfixes.h>

namespace zelvor {

namespace {

// Source-over for premultiplied colour: dst = src + dst * (1 - srcAlpha).
std::uint8_t blendChannel(std::uint32_t source, std::uint32_t destination, std::uint32_t inverseAlpha) {
    // Adding 127 rounds to the nearest value: source 100 over destination 200 with inverse alpha
    // 155 gives 100 + 31127 / 255 = 222. The cap holds back a source colour larger than its alpha
    // allows.
    const std::uint32_t value = source + (destination * inverseAlpha + 127) / 255;
    return static_cast<std::uint8_t>(std::min<std::uint32_t>(value, 255));
}

} // namespace

void compositeCursor(ScreenImage& image, int originX, int originY, const CursorImage& cursor) {
    // Clips the cursor to the image. With cursor.x 95, originX 100 and width 24, columns 0 to 18
    // are drawn, starting at cursor column 5. A cursor wholly outside leaves an empty range, so
    // the loops do nothing.
    const int left = std::max(cursor.x - originX, 0);
    const int top = std::max(cursor.y - originY, 0);
    const int right = std::min(cursor.x - originX + cursor.width, image.width);
    const int bottom = std::min(cursor.y - originY + cursor.height, image.height);
    for (int row = top; row < bottom; ++row) {
        std::uint8_t* line = image.pixels + static_cast<std::ptrdiff_t>(row) * image.stride;
        const int cursorRow = row - (cursor.y - originY);
        for (int column = left; column < right; ++column) {
            const int cursorColumn = column - (cursor.x - originX);
            const std::uint32_t argb =
                cursor.pixels[static_cast<std::size_t>(cursorRow) * static_cast<std::size_t>(cursor.width) +
                              static_cast<std::size_t>(cursorColumn)];
            const std::uint32_t alpha = argb >> 24;
            if (alpha == 0)
                continue;
            std::uint8_t* pixel = line + column * 4; // B, G, R, X
            const std::uint32_t inverse = 255 - alpha;
            pixel[0] = blendChannel(argb & 0xff, pixel[0], inverse);
            pixel[1] = blendChannel((argb >> 8) & 0xff, pixel[1], inverse);
            pixel[2] = blendChannel((argb >> 16) & 0xff, pixel[2], inverse);
        }
    }
}

CursorReader::CursorReader(XcbConnection& connection, const ReplyWait& wait) : connection_(connection) {
    if (!connection.hasExtension(&xcb_xfixes_id))
        return;
    // XFixes expects the client to state its version before any other request, so this must
    // precede the first read().
    auto version = connection.await<xcb_xfixes_query_version_reply_t>(
        xcb_xfixes_query_version(connection.get(), 5, 0), wait);
    available_ = version && version->major_version >= 1;
}

std::optional<CursorImage> CursorReader::read(const ReplyWait& wait) {
    if (!available_)
        return std::nullopt;
    auto reply = connection_.await<xcb_xfixes_get_cursor_image_reply_t>(
        xcb_xfixes_get_cursor_image(connection_.get()), wait);
    if (!reply || reply->width == 0 || reply->height == 0)
        return std::nullopt;
    const auto count = static_cast<std::size_t>(reply->width) * reply->height;
    // The assign below reads `count` pixels from the reply's own memory, so a shorter reply has to
    // be turned away first.
    if (static_cast<std::size_t>(xcb_xfixes_get_cursor_image_cursor_image_length(reply.get())) < count)
        return std::nullopt;
    CursorImage cursor;
    // The reply's position is that of the hotspot: at x 500 with xhot 4, the picture starts at
    // 496.
    cursor.x = reply->x - reply->xhot;
    cursor.y = reply->y - reply->yhot;
    cursor.width = reply->width;
    cursor.height = reply->height;
    cursor.serial = reply->cursor_serial;
    const auto* data = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
    cursor.pixels.assign(data, data + count);
    return cursor;
}

} // namespace zelvor
