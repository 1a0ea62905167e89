#include "ZelvorApp/Inventory/CaptureInventory.hpp"

#include "ZelvorPlatform/Async/Promise.hpp"
#include "ZelvorPlatform/Async/SerialQueue.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>

namespace zelvor {

namespace fs = std::filesystem;

CaptureInventory::CaptureInventory(Options options)
    : queue_(std::move(options.queue)), state_(std::make_shared<State>()) {
    state_->reports = std::move(options.reports);
    state_->reports.maximumReadBytes = maximumFileBytes;
    if (!queue_.isAlive()) {
        // File work yields to the recorder and the windows.
        ownQueue_ = std::make_unique<SerialQueue>("com.zelvornic.capture-inventory", QueuePriority::utility);
        queue_ = ownQueue_->ref();
    }
}

CaptureInventory::~CaptureInventory() {
    // A scan still queued is dropped with the queue; its reader sees an abandoned task.
    ownQueue_.reset();
}

Task<CaptureInventory::Snapshot> CaptureInventory::read(fs::path root,
                                                       std::optional<HostedServiceConfiguration> configuration) {
    Promise<Snapshot> done;
    Task<Snapshot> task = done.task();
    // The caller's own flag, read by the scan before every clip.
    std::shared_ptr<CancellationState> caller = currentCancellation();
    queue_.post([state = state_, root = std::move(root), configuration = std::move(configuration), caller, done] {
        const auto stopRequested = [&caller] { return caller && caller->isCancelled(); };
        // Every file failure falls back inside the scan; only running out of memory is left to reach the reader.
        try {
            done.resolve(scan(*state, root, configuration, stopRequested));
        } catch (...) {
            done.reject(std::current_exception());
        }
    });
    return task;
}

CaptureInventory::Snapshot CaptureInventory::scan(State& state, const fs::path& root,
                                                  const std::optional<HostedServiceConfiguration>& configuration,
                                                  const std::function<bool()>& stopRequested) {
    Snapshot snapshot;
    snapshot.revision = ++state.revision;
    // The root itself may be a link the user made; only what lies inside it is held to no-follow reads.
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // A root not made yet simply holds no clips.
        snapshot.rootUnreadable = errno != ENOENT;
        return snapshot;
    }
    const UniqueFd rootFd(fd);
    std::vector<std::string> names;
    try {
        names = directoryNames(rootFd.get());
    } catch (const std::exception&) {
        snapshot.rootUnreadable = true;
        return snapshot;
    }
    for (const std::string& name : names) {
        if (stopRequested()) break;
        // Staging directories and every other hidden name are never clips.
        if (name.starts_with('.')) continue;
        std::optional<SavedCapture> capture = readClip(state, rootFd.get(), root, name);
        if (!capture) continue;
        if (configuration) readHostedState(snapshot, *capture, *configuration);
        snapshot.captures.push_back(std::move(*capture));
    }
    sortNewestFirst(snapshot.captures);
    return snapshot;
}

void CaptureInventory::sortNewestFirst(std::vector<SavedCapture>& captures) {
    std::stable_sort(captures.begin(), captures.end(),
                     [](const SavedCapture& a, const SavedCapture& b) { return a.date > b.date; });
}

} // namespace zelvor
