/*
 * Turns DPMS and screen saver replies into the answer whether the screen is blanked. The reader's
 * constructor asks for the extension versions and keeps the outcome in flags, which both read
 * methods consult before sending a request. A missing extension or a failed reply reads as a
 * screen that is awake, so blanking is reported only when the server says so.
 */
#include "ZelvorPlatform/X11/ScreenPower.hpp"

#include <xcb/dpms.h>
#include <xcb/screensaver.h>

namespace zelvor {

bool displayAsleep(const DpmsState& dpms) {
    // The level counts only while DPMS is enabled: disabled with level off is still awake.
    return dpms.supported && dpms.enabled && dpms.level != DpmsLevel::on;
}

bool screenBlanked(bool screenSaverActive, const DpmsState& dpms) {
    return screenSaverActive || displayAsleep(dpms);
}

ScreenPowerReader::ScreenPowerReader(XcbConnection& connection, const ReplyWait& wait) : connection_(connection) {
    auto* c = connection.get();
    if (connection.hasExtension(&xcb_dpms_id)) {
        auto version = connection.await<xcb_dpms_get_version_reply_t>(xcb_dpms_get_version(c, 1, 1), wait);
        auto capable = connection.await<xcb_dpms_capable_reply_t>(xcb_dpms_capable(c), wait);
        hasDpms_ = version != nullptr;
        dpmsCapable_ = capable && capable->capable;
    }
    if (connection.hasExtension(&xcb_screensaver_id)) {
        auto version = connection.await<xcb_screensaver_query_version_reply_t>(
            xcb_screensaver_query_version(c, 1, 1), wait);
        hasScreenSaver_ = version != nullptr;
    }
}

DpmsState ScreenPowerReader::readDpms(const ReplyWait& wait) {
    DpmsState state;
    if (!hasDpms_ || !dpmsCapable_)
        return state;
    auto info = connection_.await<xcb_dpms_info_reply_t>(xcb_dpms_info(connection_.get()), wait);
    if (!info)
        return state;
    state.supported = true;
    state.enabled = info->state != 0;
    switch (info->power_level) {
    case XCB_DPMS_DPMS_MODE_STANDBY: state.level = DpmsLevel::standby; break;
    case XCB_DPMS_DPMS_MODE_SUSPEND: state.level = DpmsLevel::suspend; break;
    case XCB_DPMS_DPMS_MODE_OFF: state.level = DpmsLevel::off; break;
    // A level other than the three low-power modes is taken as on.
    default: state.level = DpmsLevel::on; break;
    }
    return state;
}

bool ScreenPowerReader::readScreenSaverActive(const ReplyWait& wait) {
    if (!hasScreenSaver_)
        return false;
    auto info = connection_.await<xcb_screensaver_query_info_reply_t>(
        xcb_screensaver_query_info(connection_.get(), connection_.root()), wait);
    // Cycle also means a running saver; the off and disabled states, like a failed reply, give
    // false.
    return info && (info->state == XCB_SCREENSAVER_STATE_ON || info->state == XCB_SCREENSAVER_STATE_CYCLE);
}

} // namespace zelvor
