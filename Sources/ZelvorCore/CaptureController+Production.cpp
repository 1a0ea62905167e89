/*
 * Connects the controller to the capture engine, the MP4 exporter and the Linux lifecycle
 * platform. The movie writer and the monitoring come back as callables, so no movie is exported
 * and no platform created until one is invoked.
 */
#include "ZelvorCore/CaptureController.hpp"

#include "ZelvorCore/CaptureEngine.hpp"
#include "ZelvorCore/LinuxLifecyclePlatform.hpp"
#include "ZelvorCore/MP4Exporter.hpp"

#include <utility>

namespace zelvor {

CaptureSessionFactory CaptureController::productionFactory() { return makeCaptureEngineFactory(); }

CaptureController::MovieWriter CaptureController::productionMovieWriter() {
    return [](std::vector<ReplayFrame<EncodedSample>> frames, double end, std::filesystem::path path) {
        // Moved on so that the frame vector is not copied here.
        return MP4Exporter::exportMovie(std::move(frames), end, std::move(path));
    };
}

CaptureController::PlatformMonitoring CaptureController::productionPlatformMonitoring() {
    return [](const Executor& main) -> std::unique_ptr<CaptureLifecycleMonitor::Platform> {
        return std::make_unique<LinuxLifecyclePlatform>(main, LinuxLifecyclePlatform::Options{});
    };
}

} // namespace zelvor
