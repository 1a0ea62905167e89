/*
 * Copies rectangles of the root window into memory the grabber owns. A grab first goes through
 * prepare, which enlarges the shared segment when needed, then takes the shared path while
 * segmentUsable_ holds and the GetImage path otherwise. Once an attach fails the flag stays false
 * for the grabber's lifetime. The next grab overwrites the segment or frees plainReply_, so a
 * returned picture must be used before then. Sizes and strides assume 4 bytes a pixel, which
 * requireSupportedPixelFormat checks separately.
 */
#include "ZelvorPlatform/X11/ScreenGrabber.hpp"

#include "ZelvorPlatform/X11/ScreenStreamError.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

namespace zelvor {

namespace {

// The screen gives its root visual only as an id, so the colour masks must be searched for by
// depth. The result points into the connection's setup data and must not be freed.
const xcb_visualtype_t* rootVisual(const xcb_screen_t* screen) {
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem; xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == screen->root_visual)
                return visuals.data;
        }
    }
    return nullptr;
}

// Depth is not storage size: 24-bit pixels are often stored in 32 bits. 0 stands for an unlisted
// depth and fails the caller's test for 32.
int bitsPerPixel(const xcb_setup_t* setup, std::uint8_t depth) {
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats)) {
        if (formats.data->depth == depth)
            return formats.data->bits_per_pixel;
    }
    return 0;
}

// Runs a cleanup on every way out of a scope.
template <class F>
struct ScopeExit {
    F action;
    ~ScopeExit() { action(); }
};
template <class F>
ScopeExit(F) -> ScopeExit<F>;

} // namespace

void requireSupportedPixelFormat(const XcbConnection& connection) {
    const auto* setup = xcb_get_setup(connection.get());
    const auto* screen = connection.screen();
    const auto* visual = rootVisual(screen);
    // With these masks and byte order, pixel 0x00112233 lies in memory as 33 22 11 00, that is B,
    // G, R, X.
    const bool supported = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST &&
                           (screen->root_depth == 24 || screen->root_depth == 32) &&
                           bitsPerPixel(setup, screen->root_depth) == 32 && visual &&
                           visual->red_mask == 0xff0000 && visual->green_mask == 0x00ff00 &&
                           visual->blue_mask == 0x0000ff;
    if (!supported)
        throw screenStreamError(ScreenStreamError::invalidParameter,
                                "The screen uses a pixel format that cannot be recorded.");
}

ScreenGrabber::ScreenGrabber(XcbConnection& connection, bool allowSharedMemory, const ReplyWait& wait)
    : connection_(connection) {
    if (!allowSharedMemory || !connection.hasExtension(&xcb_shm_id))
        return;
    auto version = connection.await<xcb_shm_query_version_reply_t>(xcb_shm_query_version(connection.get()), wait);
    // A reply proves only that the server speaks MIT-SHM; the first attachSegment shows whether it
    // can reach our memory.
    segmentUsable_ = version != nullptr;
}

ScreenGrabber::~ScreenGrabber() { releaseSegment(); }

std::optional<ScreenImage> ScreenGrabber::grab(const DisplayBounds& area, const ReplyWait& wait) {
    // A negative size would wrap in the unsigned casts further on.
    if (area.width <= 0 || area.height <= 0)
        return std::nullopt;
    prepare(area, wait);
    return segmentUsable_ ? grabShared(area, wait) : grabPlain(area, wait);
}

void ScreenGrabber::prepare(const DisplayBounds& area, const ReplyWait& wait) {
    const auto bytes = static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height) * 4;
    // The segment grows but never shrinks: one made for 1920 x 1080 (8,294,400 bytes) also serves
    // 1280 x 720 (3,686,400 bytes).
    if (!segmentUsable_ || bytes <= segmentBytes_)
        return;
    releaseSegment();
    // A server that cannot attach our segment (another host, another IPC
    // namespace) is read through plain replies from then on.
    segmentUsable_ = attachSegment(bytes, wait);
}

bool ScreenGrabber::attachSegment(std::size_t bytes, const ReplyWait& wait) {
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0)
        return false;
    // Marked for removal as soon as the server holds it, so nothing outlives us.
    ScopeExit remove{[id] { shmctl(id, IPC_RMID, nullptr); }};
    void* memory = shmat(id, nullptr, 0);
    // shmat reports failure as -1, not as null.
    if (memory == reinterpret_cast<void*>(-1))
        return false;
    const auto segment = xcb_generate_id(connection_.get());
    bool attached = false;
    // An abandoned wait throws, and the guard above removes only the id, so the mapping is undone
    // here.
    try {
        attached = connection_.awaitChecked(
            xcb_shm_attach_checked(connection_.get(), segment, static_cast<std::uint32_t>(id), 0), wait);
    } catch (...) {
        shmdt(memory);
        throw;
    }
    if (!attached) {
        shmdt(memory);
        return false;
    }
    segment_ = segment;
    segmentMemory_ = static_cast<std::uint8_t*>(memory);
    segmentBytes_ = bytes;
    return true;
}

void ScreenGrabber::releaseSegment() {
    if (!segmentMemory_)
        return;
    // A broken connection takes no more requests, but our own mapping still has to go.
    if (!connection_.hasError())
        xcb_shm_detach(connection_.get(), segment_);
    shmdt(segmentMemory_);
    segmentMemory_ = nullptr;
    segmentBytes_ = 0;
}

std::optional<ScreenImage> ScreenGrabber::grabShared(const DisplayBounds& area, const ReplyWait& wait) {
    auto reply = connection_.await<xcb_shm_get_image_reply_t>(
        xcb_shm_get_image(connection_.get(), connection_.root(), static_cast<std::int16_t>(area.x),
                          static_cast<std::int16_t>(area.y), static_cast<std::uint16_t>(area.width),
                          static_cast<std::uint16_t>(area.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
        wait);
    // The reply carries no pixels; its arrival means the server has finished writing them into the
    // segment.
    if (!reply)
        return std::nullopt;
    return ScreenImage{segmentMemory_, area.width, area.height, area.width * 4};
}

std::optional<ScreenImage> ScreenGrabber::grabPlain(const DisplayBounds& area, const ReplyWait& wait) {
    plainReply_.reset();
    auto reply = connection_.await<xcb_get_image_reply_t>(
        xcb_get_image(connection_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, connection_.root(),
                      static_cast<std::int16_t>(area.x), static_cast<std::int16_t>(area.y),
                      static_cast<std::uint16_t>(area.width), static_cast<std::uint16_t>(area.height), ~0u),
        wait);
    if (!reply)
        return std::nullopt;
    const auto needed = static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height) * 4;
    // A shorter reply would let readers of the picture run past its end.
    if (static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < needed)
        return std::nullopt;
    auto* pixels = xcb_get_image_data(reply.get());
    // The pixels lie inside the reply, so the member takes it over to keep them alive after this
    // returns.
    plainReply_.reset(reply.release());
    return ScreenImage{pixels, area.width, area.height, area.width * 4};
}

} // namespace zelvor
