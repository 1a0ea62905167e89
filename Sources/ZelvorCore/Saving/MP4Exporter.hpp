#pragma once
#include "ZelvorCore/Replay/EncodedSample.hpp"
#include "ZelvorCore/Replay/ReplayFrame.hpp"
#include "ZelvorPlatform/Async/Executor.hpp"
#include "ZelvorPlatform/Async/Task.hpp"

#include <filesystem>
#include <vector>

namespace zelvor {

// Writes a snapshot's frames to an MPEG-4 movie without re-encoding: the
// encoded samples are passed through, retimed so that the movie starts at 0.
class MP4Exporter {
public:
    MP4Exporter() = delete;

    // Label of the queue every export runs on.
    static constexpr const char* kQueueLabel = "com.zelvornic.movie-export";
    // Seconds an export may take once feeding has begun.
    static constexpr double kTimeout = 60;

    // Writes `frames` (their samples shared, never copied) to a new file at
    // `path`, the last frame lasting until `end` (host-clock seconds). The
    // file is created without following a link and without replacing
    // anything. Runs on its own serial queue; the task settles once the
    // writer has stopped touching the file. Fails with a CaptureError, or the
    // file system's or the writer's PlatformError. Removes no file itself.
    static Task<void> exportMovie(std::vector<ReplayFrame<EncodedSample>> frames, double end,
                                  std::filesystem::path path);

    // The same on a given queue and deadline, so tests can drive an export on
    // virtual time. The queue must outlive the export.
    static Task<void> exportMovie(std::vector<ReplayFrame<EncodedSample>> frames, double end,
                                  std::filesystem::path path, Executor& queue, double timeout);
};

} // namespace zelvor
