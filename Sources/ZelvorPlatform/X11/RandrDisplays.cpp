/*
 * Builds the display list from RandR requests and recognises the events that call for reading it
 * again. readDisplays() asks for the outputs, fills in each one's name, EDID monitor name and CRTC
 * area, then marks the main display; when RandR is too old, fails or yields no output, the whole
 * root window stands in as one display. Reading comes before selectDisplayChangeEvents(), since
 * the version exchange happens in the read.
 */
#include "ZelvorPlatform/X11/RandrDisplays.hpp"

#include <algorithm>
#include <string>
#include <vector>
#include <xcb/randr.h>

namespace zelvor {

namespace {

// RandR turns counter-clockwise; displays report clockwise degrees.
double clockwiseDegrees(std::uint16_t rotation) {
    // A quarter turn counter-clockwise is three quarters clockwise, so 90 becomes 270 and 270
    // becomes 90. The reflection bits are ignored.
    if (rotation & XCB_RANDR_ROTATION_ROTATE_90)
        return 270;
    if (rotation & XCB_RANDR_ROTATION_ROTATE_180)
        return 180;
    if (rotation & XCB_RANDR_ROTATION_ROTATE_270)
        return 90;
    return 0;
}

bool randrUsable(XcbConnection& connection, const ReplyWait& wait) {
    if (!connection.hasExtension(&xcb_randr_id))
        return false;
    auto version = connection.await<xcb_randr_query_version_reply_t>(
        xcb_randr_query_version(connection.get(), 1, 5), wait);
    // GetScreenResourcesCurrent and GetOutputPrimary came with RandR 1.3: 1.2 is refused, while
    // 1.5 and 2.0 pass.
    return version && (version->major_version > 1 || version->minor_version >= 3);
}

DisplayList wholeScreen(XcbConnection& connection, const ReplyWait& wait) {
    auto geometry = connection.await<xcb_get_geometry_reply_t>(
        xcb_get_geometry(connection.get(), connection.root()), wait);
    DisplayInfo display;
    display.id = connection.root();
    // The screen structure dates from the connection's setup, so the live geometry is preferred
    // and the old size is used only when that request fails.
    display.bounds = {0, 0, geometry ? geometry->width : connection.screen()->width_in_pixels,
                      geometry ? geometry->height : connection.screen()->height_in_pixels};
    display.connected = true;
    display.active = true;
    DisplayList list;
    list.displays.push_back(display);
    list.mainDisplayID = markMainDisplay(list.displays, 0);
    list.wholeScreenFallback = true;
    return list;
}

// The EDID a monitor reports through its output's "EDID" property.
std::string readMonitorName(XcbConnection& connection, const ReplyWait& wait, xcb_randr_output_t output) {
    // With only-if-exists set, the server returns no atom rather than creating one, and then no
    // output can carry the property.
    auto atom = connection.await<xcb_intern_atom_reply_t>(xcb_intern_atom(connection.get(), 1, 4, "EDID"), wait);
    if (!atom || atom->atom == XCB_NONE) return {};
    // 256 bytes: the base block and one extension are more than the name needs.
    auto property = connection.await<xcb_randr_get_output_property_reply_t>(
        xcb_randr_get_output_property(connection.get(), output, atom->atom, XCB_ATOM_ANY, 0, 64, 0, 0), wait);
    // An EDID is plain bytes, which X calls format 8; 16 or 32 bit data is not one.
    if (!property || property->format != 8) return {};
    const auto* data = xcb_randr_get_output_property_data(property.get());
    const int length = xcb_randr_get_output_property_data_length(property.get());
    return edidMonitorName(data, static_cast<std::size_t>(std::max(0, length)));
}

DisplayInfo readOutput(XcbConnection& connection, const ReplyWait& wait, xcb_randr_output_t output,
                       const xcb_randr_get_output_info_reply_t& info, xcb_timestamp_t timestamp) {
    DisplayInfo display;
    display.id = output;
    const auto* name = reinterpret_cast<const char*>(xcb_randr_get_output_info_name(&info));
    // The name in the reply has no terminating zero, so its length must be given.
    display.name.assign(name, static_cast<std::size_t>(xcb_randr_get_output_info_name_length(&info)));
    display.connected = info.connection == XCB_RANDR_CONNECTION_CONNECTED;
    if (display.connected) display.monitorName = readMonitorName(connection, wait, output);
    // An output without a CRTC, or with one that has no mode, stays in the list as inactive with
    // zero bounds.
    if (info.crtc == XCB_NONE)
        return display;
    auto crtc = connection.await<xcb_randr_get_crtc_info_reply_t>(
        xcb_randr_get_crtc_info(connection.get(), info.crtc, timestamp), wait);
    if (!crtc || crtc->mode == XCB_NONE || crtc->width == 0 || crtc->height == 0)
        return display;
    display.bounds = {crtc->x, crtc->y, crtc->width, crtc->height};
    display.rotation = clockwiseDegrees(crtc->rotation);
    display.active = true;
    return display;
}

} // namespace

DisplayList readDisplays(XcbConnection& connection, const ReplyWait& wait) {
    if (!randrUsable(connection, wait))
        return wholeScreen(connection, wait);
    auto* c = connection.get();
    auto resources = connection.await<xcb_randr_get_screen_resources_current_reply_t>(
        xcb_randr_get_screen_resources_current(c, connection.root()), wait);
    if (!resources)
        return wholeScreen(connection, wait);
    const auto* outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int outputCount = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    // This request and all the info requests go out before the first reply is awaited, so the
    // outputs share a round trip instead of paying for one each.
    const auto primaryCookie = xcb_randr_get_output_primary(c, connection.root());
    std::vector<xcb_randr_get_output_info_cookie_t> infoCookies;
    for (int i = 0; i < outputCount; ++i)
        infoCookies.push_back(xcb_randr_get_output_info(c, outputs[i], resources->config_timestamp));

    DisplayList list;
    for (int i = 0; i < outputCount; ++i) {
        // An output whose request fails is left out; the rest are still listed.
        auto info = connection.await<xcb_randr_get_output_info_reply_t>(infoCookies[static_cast<std::size_t>(i)], wait);
        if (info)
            list.displays.push_back(readOutput(connection, wait, outputs[i], *info, resources->config_timestamp));
    }
    auto primary = connection.await<xcb_randr_get_output_primary_reply_t>(primaryCookie, wait);
    if (list.displays.empty())
        return wholeScreen(connection, wait);
    list.mainDisplayID = markMainDisplay(list.displays, primary ? primary->output : 0);
    return list;
}

int selectDisplayChangeEvents(XcbConnection& connection) {
    const int first = connection.firstEvent(&xcb_randr_id);
    if (first < 0)
        return -1;
    // Only queued here; the caller flushes the connection.
    xcb_randr_select_input(connection.get(), connection.root(),
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    return first;
}

bool isDisplayChangeEvent(const xcb_generic_event_t* event, int randrFirstEvent) {
    if (randrFirstEvent < 0)
        return false;
    const int type = event->response_type & 0x7f;
    // CRTC and output changes both arrive as XCB_RANDR_NOTIFY. With a first event of 89, types 89
    // and 90 match.
    return type == randrFirstEvent + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == randrFirstEvent + XCB_RANDR_NOTIFY;
}

} // namespace zelvor
