#pragma once
#include "ZelvorCore/CaptureDiagnostics.hpp"
#include "ZelvorCore/CaptureTypes.hpp"
#include "ZelvorCore/EncodedSample.hpp"
#include "ZelvorCore/ReplayFrame.hpp"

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
