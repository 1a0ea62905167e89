/*
 * Finds the rectangle of the root window that a display ID covers, over a connection opened for
 * this one lookup. The ID is either the root window, meaning the whole screen, or a RandR output,
 * whose CRTC gives position and size. Every failure, from an unreachable server to a switched-off
 * output, yields nullopt.
 */
#include "ZelvorPlatform/X11GrabDisplay.hpp"

#include <cstdlib>
#include <memory>
#include <xcb/randr.h>
#include <xcb/xcb.h>

namespace zelvor {

namespace {

struct ConnectionCloser {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// Goes from output to CRTC, since only the CRTC has a position. An output without a CRTC, or a
// CRTC without a mode, shows nothing and has no region.
std::optional<X11GrabRegion> outputRegion(xcb_connection_t* connection, xcb_window_t root, std::uint32_t outputID) {
    const auto* randr = xcb_get_extension_data(connection, &xcb_randr_id);
    if (!randr || !randr->present) return std::nullopt;
    // The "current" request returns what the server already knows, without the slow probing of
    // monitors.
    Reply<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(connection, xcb_randr_get_screen_resources_current(connection, root),
                                                     nullptr));
    if (!resources) return std::nullopt;
    // The timestamp ties the query to the configuration just read; if that has changed since, the
    // status is not success.
    Reply<xcb_randr_get_output_info_reply_t> output(xcb_randr_get_output_info_reply(
        connection, xcb_randr_get_output_info(connection, outputID, resources->config_timestamp), nullptr));
    if (!output || output->status != XCB_RANDR_SET_CONFIG_SUCCESS || output->crtc == XCB_NONE) return std::nullopt;
    Reply<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(
        connection, xcb_randr_get_crtc_info(connection, output->crtc, resources->config_timestamp), nullptr));
    if (!crtc || crtc->status != XCB_RANDR_SET_CONFIG_SUCCESS || crtc->mode == XCB_NONE || crtc->width == 0 ||
        crtc->height == 0)
        return std::nullopt;
    return X11GrabRegion{crtc->x, crtc->y, crtc->width, crtc->height};
}

} // namespace

std::optional<X11GrabRegion> x11DisplayRegion(const std::string& displayName, std::uint32_t displayID) {
    if (displayID == 0) return std::nullopt;
    int screenNumber = 0;
    // A failed connection is not null either, so the closer frees it on the early return as well.
    std::unique_ptr<xcb_connection_t, ConnectionCloser> connection(
        xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber));
    if (xcb_connection_has_error(connection.get())) return std::nullopt;
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) return std::nullopt;
    const xcb_screen_t* screen = screens.data;
    if (displayID == screen->root) return X11GrabRegion{0, 0, screen->width_in_pixels, screen->height_in_pixels};
    auto region = outputRegion(connection.get(), screen->root, displayID);
    if (!region) return std::nullopt;
    // A CRTC that reaches past the screen cannot be grabbed whole.
    if (region->x < 0 || region->y < 0 || region->x + region->width > screen->width_in_pixels ||
        region->y + region->height > screen->height_in_pixels)
        return std::nullopt;
    return region;
}

} // namespace zelvor
