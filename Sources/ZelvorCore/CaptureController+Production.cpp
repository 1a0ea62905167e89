#include "ZelvorCore/CaptureController.hpp"

#include "ZelvorCore/CaptureError.hpp"
#include "ZelvorCore/LinuxLifecyclePlatform.hpp"
#include "ZelvorCore/MP4Exporter.hpp"

#include <utility>

namespace zelvor {

// Stand-in until the capture engine is part of the tree.
CaptureSessionFactory CaptureController::productionFactory() {
    return [](const CaptureConfiguration&, std::optional<std::uint32_t>, CaptureStatusHandler,
              CaptureUserStopHandler) -> std::shared_ptr<CaptureSession> {
        throw CaptureError::unavailable("Rewind unavailable");
    };
}

CaptureController::MovieWriter CaptureController::productionMovieWriter() {
    return [](std::vector<ReplayFrame<EncodedSample>> frames, double end, std::filesystem::path path) {
        return MP4Exporter::exportMovie(std::move(frames), end, std::move(path));
    };
}

CaptureController::PlatformMonitoring CaptureController::productionPlatformMonitoring() {
    return [](const Executor& main) -> std::unique_ptr<CaptureLifecycleMonitor::Platform> {
        return std::make_unique<LinuxLifecyclePlatform>(main, LinuxLifecyclePlatform::Options{});
    };
}

} // namespace zelvor
