#pragma once
#include "ZelvorPlatform/X11/DisplayInfo.hpp"
#include "ZelvorPlatform/X11/XcbConnection.hpp"

#include <cstdint>

namespace zelvor {

// Tells whether anything was drawn on an area of the screen since the last
// question, from a DAMAGE object on the root window. Without DAMAGE and
// XFIXES every question is answered yes.
class DamageTracker {
public:
    DamageTracker(XcbConnection& connection, const ReplyWait& wait);
    ~DamageTracker();
    DamageTracker(const DamageTracker&) = delete;
    DamageTracker& operator=(const DamageTracker&) = delete;

    bool available() const { return damage_ != 0; }
    // Takes note of a damage event; false for any other event.
    bool handleEvent(const xcb_generic_event_t* event);
    // Empties the damage collected so far and says whether any of it touched
    // the area. Throws XcbWaitAbandoned.
    bool takeDamage(const DisplayBounds& area, const ReplyWait& wait);

private:
    XcbConnection& connection_;
    int firstEvent_ = -1;
    std::uint32_t damage_ = 0;
    std::uint32_t region_ = 0;
    // The server reports only the step from no damage to some damage; until
    // that step is seen again there is nothing to collect.
    bool pending_ = true;
};

} // namespace zelvor
