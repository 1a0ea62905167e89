#pragma once
#include "ZelvorPlatform/X11/XcbConnection.hpp"

namespace zelvor {

enum class DpmsLevel { on, standby, suspend, off };

// The display power state DPMS reports for the X screen.
struct DpmsState {
    // The server has DPMS and the monitor is capable of it.
    bool supported = false;
    bool enabled = false;
    DpmsLevel level = DpmsLevel::on;

    friend bool operator==(const DpmsState&, const DpmsState&) = default;
};

// Asleep: DPMS is in force and the level is anything but On.
bool displayAsleep(const DpmsState& dpms);

// The screen shows no picture of its own: the screen saver runs or the
// display is asleep.
bool screenBlanked(bool screenSaverActive, const DpmsState& dpms);

// Reads the screen's power state over one connection. The extension checks
// are made once, so each read is a single round trip per extension.
class ScreenPowerReader {
public:
    ScreenPowerReader(XcbConnection& connection, const ReplyWait& wait);

    DpmsState readDpms(const ReplyWait& wait);
    bool readScreenSaverActive(const ReplyWait& wait);
    bool hasDpms() const { return hasDpms_; }
    bool hasScreenSaver() const { return hasScreenSaver_; }

private:
    XcbConnection& connection_;
    bool hasDpms_ = false;
    bool dpmsCapable_ = false;
    bool hasScreenSaver_ = false;
};

} // namespace zelvor
