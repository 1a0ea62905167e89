#include "ZelvorCore/CaptureController.hpp"

#include "ZelvorCore/CaptureError.hpp"

namespace zelvor {

// Stand-ins until the engine, the exporter and the lifecycle monitor are part
// of the tree.
CaptureSessionFactory CaptureController::productionFactory() {
    return [](const CaptureConfiguration&, std::optional<std::uint32_t>, CaptureStatusHandler,
              CaptureUserStopHandler) -> std::shared_ptr<CaptureSession> {
        throw CaptureError::unavailable("Rewind unavailable");
    };
}

CaptureController::MovieWriter CaptureController::productionMovieWriter() {
    return [](std::vector<ReplayFrame<EncodedSample>>, double, std::filesystem::path) -> Task<> {
        throw CaptureError::unavailable("Movie export failed.");
    };
}

CaptureController::PlatformMonitorFactory CaptureController::productionPlatformMonitoring() { return {}; }

} // namespace zelvor
