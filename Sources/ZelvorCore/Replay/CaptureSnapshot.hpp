#pragma once
#include "ZelvorCore/Diagnostics/CaptureDiagnostics.hpp"
#include "ZelvorCore/Capture/CaptureTypes.hpp"
#include "ZelvorCore/Replay/EncodedSample.hpp"
#include "ZelvorCore/Replay/ReplayFrame.hpp"

#include <vector>

namespace zelvor {

// The media of one clip, as the engine hands it to the saving of a capture.
struct CaptureSnapshot {
    // First a keyframe, timestamps strictly increasing, host-clock seconds.
    std::vector<ReplayFrame<EncodedSample>> frames;
    double end = 0;                // host-clock second the clip's coverage ends
    double endedBeforeTrigger = 0; // seconds between end and the trigger, never negative
    CaptureSource source;
    std::vector<CaptureGap> gaps; // clip-relative
    CaptureDiagnostics diagnostics;
};

} // namespace zelvor
