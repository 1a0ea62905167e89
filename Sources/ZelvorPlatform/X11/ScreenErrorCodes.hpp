#pragma once
#include <cstdint>
#include <string_view>

namespace zelvor {

// Error domains and codes of the two screen sources. The capture core
// classifies failures by these numbers, so they never change.

// The X11 screen stream.
inline constexpr std::string_view kScreenStreamErrorDomain = "Zelvornic.ScreenStream";

enum class ScreenStreamError : std::int64_t {
    permissionDenied = -3801,      // the screen may not be captured
    missingEntitlement = -3803,    // this process may not capture at all
    connectionInvalid = -3804,     // the display connection is unusable
    connectionInterrupted = -3805, // the display connection broke off
    internalFailure = -3811,
    invalidParameter = -3812,
    noWindowList = -3813,
    noDisplayList = -3814,
    noCaptureSource = -3815,       // the display or window to capture is gone
    userStopped = -3817,
    systemStopped = -3821,
};

// The x11grab screen input.
inline constexpr std::string_view kScreenInputErrorDomain = "Zelvornic.ScreenInput";

enum class ScreenInputError : std::int64_t {
    deviceWasDisconnected = -11808,
    deviceNotConnected = -11814,
    notAuthorized = -11836,
    screenCaptureFailed = -11845,
    notAuthorizedToUseDevice = -11852,
};

constexpr std::int64_t errorCode(ScreenStreamError code) { return static_cast<std::int64_t>(code); }
constexpr std::int64_t errorCode(ScreenInputError code) { return static_cast<std::int64_t>(code); }

} // namespace zelvor
