/*
 * Supplies the application's recording settings and the bounds a configuration must meet.
 */
#include "ZelvorCore/Capture/CaptureTypes.hpp"

#include "ZelvorCore/Capture/CaptureError.hpp"

#include <cmath>

namespace zelvor {

CaptureConfiguration CaptureConfiguration::applicationDefault() {
    // 60 seconds at 15 frames per second make 900 frames, so the byte limit of 128 MiB leaves
    // about 149 kB for each on average.
    return CaptureConfiguration{
        .windowID = std::nullopt,
        .maximumDuration = 60,
        .maximumBytes = 134'217'728,
        .maximumWidth = 1920,
        .framesPerSecond = 15,
        .backend = CaptureBackend::screenCaptureKit,
        .idleCheckpointInterval = 1.0,
        .mediaScheduling = CaptureMediaScheduling::userInitiated,
    };
}

bool CaptureConfiguration::isValid() const {
    // A default-constructed configuration fails at its zero duration. The interval bounds are
    // inclusive, so the application's 1.0 just passes.
    return maximumDuration > 0 && maximumBytes > 0 && maximumWidth >= 320 && std::isfinite(idleCheckpointInterval) &&
           idleCheckpointInterval >= 1 && idleCheckpointInterval <= 2 && framesPerSecond >= 1 &&
           framesPerSecond <= 60;
}

void CaptureConfiguration::validate() const {
    if (!isValid()) throw CaptureError::unavailable("Invalid recording configuration.");
}

} // namespace zelvor
