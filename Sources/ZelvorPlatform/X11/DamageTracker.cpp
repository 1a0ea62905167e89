/*
 * Keeps a DAMAGE object on the root window and answers whether drawing since the last call touched
 * an area. Events only set a flag; takeDamage() then moves the server's accumulated damage into an
 * XFIXES region and tests its rectangles. The owner must pass incoming events to handleEvent(), or
 * later changes go unseen.
 */
#include "ZelvorPlatform/X11/DamageTracker.hpp"

#include <xcb/damage.h>
#include <xcb/xfixes.h>

namespace zelvor {

DamageTracker::DamageTracker(XcbConnection& connection, const ReplyWait& wait) : connection_(connection) {
    auto* c = connection.get();
    if (!connection.hasExtension(&xcb_damage_id) || !connection.hasExtension(&xcb_xfixes_id))
        return;
    auto fixes = connection.await<xcb_xfixes_query_version_reply_t>(xcb_xfixes_query_version(c, 5, 0), wait);
    auto version = connection.await<xcb_damage_query_version_reply_t>(xcb_damage_query_version(c, 1, 1), wait);
    // Both extensions need a version request before other use, and regions came with XFIXES 2.
    // Returning here leaves damage_ at 0, which makes takeDamage() answer yes.
    if (!fixes || fixes->major_version < 2 || !version)
        return;
    firstEvent_ = connection.firstEvent(&xcb_damage_id);
    region_ = xcb_generate_id(c);
    xcb_xfixes_create_region(c, region_, 0, nullptr);
    damage_ = xcb_generate_id(c);
    xcb_damage_create(c, damage_, connection.root(), XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
}

DamageTracker::~DamageTracker() {
    if (!damage_ || connection_.hasError())
        return;
    xcb_damage_destroy(connection_.get(), damage_);
    xcb_xfixes_destroy_region(connection_.get(), region_);
    xcb_flush(connection_.get());
}

bool DamageTracker::handleEvent(const xcb_generic_event_t* event) {
    if (firstEvent_ < 0 || (event->response_type & 0x7f) != firstEvent_ + XCB_DAMAGE_NOTIFY)
        return false;
    pending_ = true;
    return true;
}

bool DamageTracker::takeDamage(const DisplayBounds& area, const ReplyWait& wait) {
    if (!damage_)
        return true;
    if (!pending_)
        return false;
    // Cleared before the subtract empties the damage: with NON_EMPTY reporting, the next drawing
    // then raises a fresh event.
    pending_ = false;
    auto* c = connection_.get();
    xcb_damage_subtract(c, damage_, XCB_NONE, region_);
    auto fetched = connection_.await<xcb_xfixes_fetch_region_reply_t>(xcb_xfixes_fetch_region(c, region_), wait);
    // Unknown damage counts as damage, so a change is not missed.
    if (!fetched)
        return true;
    const auto* rectangles = xcb_xfixes_fetch_region_rectangles(fetched.get());
    const int count = xcb_xfixes_fetch_region_rectangles_length(fetched.get());
    for (int i = 0; i < count; ++i) {
        const DisplayBounds damaged{rectangles[i].x, rectangles[i].y, rectangles[i].width, rectangles[i].height};
        if (damaged.intersects(area))
            return true;
    }
    return false;
}

} // namespace zelvor
