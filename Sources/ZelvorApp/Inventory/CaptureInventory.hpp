#pragma once
#include "ZelvorApp/Captures/SavedCapture.hpp"
#include "ZelvorHosted/Records/HostedCaptureLink.hpp"
#include "ZelvorHosted/Requests/HostedServiceConfiguration.hpp"
#include "ZelvorPlatform/Async/Executor.hpp"
#include "ZelvorPlatform/Async/Task.hpp"
#include "ZelvorReports/ReportStore.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zelvor {

class SerialQueue;

// The clip inventory: turns the captures root (one directory per saved clip)
// into the list of SavedCapture values the application works from, newest
// first, with each clip's name, report flag and draft date and, when a
// hosted service is given, the clips' hosted links and failure marks.
//
// It writes nothing. Every file of a clip is read without following a link,
// only when it is a regular file (so a FIFO cannot hold the scan) and only up
// to a size cap; what cannot be read counts as absent. A read never throws;
// a clip folder it may not enter is listed under unreadableClipName, and a
// root it may not list is flagged in the snapshot.
//
// The inventory behaves as an actor: its revision and every scan are confined
// to its queue, so reads run one at a time in the order they were asked for
// and each is numbered by the revision it takes. Callers keep a snapshot only
// when it is newer than the last one they applied; staleness is settled by
// that number and by task cancellation, never by locks.
class CaptureInventory {
public:
    struct Options {
        // Where the scans run; by default a queue of the inventory's own.
        ExecutorRef queue;
        // How the reports of a clip are listed (the dates of their labels).
        ReportStoreOptions reports;
    };

    // The result of one read.
    struct Snapshot {
        // The inventory's revision after this read's increment.
        std::int64_t revision = 0;
        // Every clip found, newest creation date first.
        std::vector<SavedCapture> captures;
        // Valid hosted.json records by capture id; empty without a service.
        std::map<std::string, HostedCaptureLink> links;
        // Capture ids whose last hosted submission needs attention; empty without a service.
        std::set<std::string> failures;
        // The captures root is there but could not be listed: the list is
        // empty for that reason, not for want of clips.
        bool rootUnreadable = false;

        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };

    // The name a clip is listed under when its folder cannot be read.
    static constexpr const char* unreadableClipName = "This clip's folder cannot be read.";
    // The date of a clip or draft whose date cannot be read; it sorts last.
    static constexpr SavedCapture::Date unknownDate = SavedCapture::Date::min();
    // The longest note, draft, report or report selection a scan reads.
    static constexpr std::size_t maximumFileBytes = 1 << 20;

    explicit CaptureInventory(Options options = {});
    ~CaptureInventory();
    CaptureInventory(const CaptureInventory&) = delete;
    CaptureInventory& operator=(const CaptureInventory&) = delete;

    // Scans `root` on the inventory's queue; the task settles with the
    // snapshot and resumes its awaiter on the awaiter's own executor. When the
    // calling task is cancelled, the scan stops before its next clip and the
    // snapshot holds the clips found so far (the revision is taken all the
    // same). Hosted records are read only when a configuration is given.
    Task<Snapshot> read(std::filesystem::path root, std::optional<HostedServiceConfiguration> configuration);

    // Newest first; clips of equal dates keep their order. Stable.
    static void sortNewestFirst(std::vector<SavedCapture>& captures);

private:
    // What the scans share; confined to the queue.
    struct State {
        std::int64_t revision = 0;
        ReportStoreOptions reports;
    };

    static Snapshot scan(State& state, const std::filesystem::path& root,
                         const std::optional<HostedServiceConfiguration>& configuration,
                         const std::function<bool()>& stopRequested);
    // The clip of one entry of the root, or none when the entry holds no clip.
    static std::optional<SavedCapture> readClip(const State& state, int rootFd, const std::filesystem::path& root,
                                                const std::string& name);
    // Adds the entry's hosted link and failure mark; the one place hosted records are read.
    static void readHostedState(Snapshot& snapshot, const SavedCapture& capture,
                                const HostedServiceConfiguration& configuration);

    std::unique_ptr<SerialQueue> ownQueue_;
    ExecutorRef queue_;
    std::shared_ptr<State> state_;
};

} // namespace zelvor
