/*
 * Supplies the controller's production parts: the engine factory, the MP4 writer and the Linux
 * platform monitor. The writer and the monitor maker are lambdas that capture nothing, so they can
 * outlive the controller they are given to.
 */
#include "ZelvorCore/Recording/CaptureController.hpp"

#include "ZelvorCore/Engine/CaptureEngine.hpp"
#include "ZelvorCore/Recording/LinuxLifecyclePlatform.hpp"
#include "ZelvorCore/Saving/MP4Exporter.hpp"

#include <utility>

namespace zelvor {

CaptureSessionFactory CaptureController::productionFactory() { return makeCaptureEngineFactory(); }

CaptureController::MovieWriter CaptureController::productionMovieWriter() {
    return [](std::vector<ReplayFrame<EncodedSample>> frames, double end, std::filesystem::path path) {
        return MP4Exporter::exportMovie(std::move(frames), end, std::move(path));
    };
}

CaptureController::PlatformMonitoring CaptureController::productionPlatformMonitoring() {
    // The stated return type converts the Linux pointer to the Platform interface.
    return [](const Executor& main) -> std::unique_ptr<CaptureLifecycleMonitor::Platform> {
        return std::make_unique<LinuxLifecyclePlatform>(main, LinuxLifecyclePlatform::Options{});
    };
}

} // namespace zelvor
