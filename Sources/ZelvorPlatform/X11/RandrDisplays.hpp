#pragma once
#include "ZelvorPlatform/X11/DisplayInfo.hpp"
#include "ZelvorPlatform/X11/XcbConnection.hpp"

namespace zelvor {

// Reads the displays of the connection's screen from RandR (1.3 or later).
// When RandR is missing or lists no output, the whole screen is the one
// display. Throws XcbWaitAbandoned.
DisplayList readDisplays(XcbConnection& connection, const ReplyWait& wait);

// Asks for RandR's screen, CRTC and output change events on the root window;
// returns RandR's first event code, or -1 without RandR.
int selectDisplayChangeEvents(XcbConnection& connection);

// True for the events selectDisplayChangeEvents asked for.
bool isDisplayChangeEvent(const xcb_generic_event_t* event, int randrFirstEvent);

} // namespace zelvor
