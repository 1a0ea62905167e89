#pragma once
// A captures root of real directories in a temporary folder, and an inventory
// whose scans run on a manual queue, so each read happens when the test
// drives the queue.

#include "Support/TestFiles.hpp"
#include "ZelvorApp/Inventory/CaptureInventory.hpp"
#include "ZelvorPlatform/Async/ManualQueue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>

namespace zelvor::testing {

inline constexpr const char* kReportsOrigin = "https://reports.test";

// Items of a capture directory, written as the other parts write them.
inline void writeNote(const std::filesystem::path& directory, std::string_view note) {
    writeFile(directory / "intent.txt", note);
}
inline void writeReport(const std::filesystem::path& directory, std::string_view name, std::string_view text) {
    writeFile(directory / name, text);
}
inline void writeWorkingCopy(const std::filesystem::path& directory, std::string_view name, std::string_view text) {
    std::filesystem::create_directories(directory / "working");
    writeFile(directory / "working" / name, text);
}
inline void selectReport(const std::filesystem::path& directory, std::string_view name) {
    std::filesystem::create_directories(directory / "working");
    writeFile(directory / "working" / "selection.json", std::string(R"({"id":")") + std::string(name) + "\"}");
}
// A file of `bytes` bytes that takes no room on disk, `head` at its start.
inline void writeSparse(const std::filesystem::path& path, std::string_view head, std::uintmax_t bytes) {
    writeFile(path, head);
    std::filesystem::resize_file(path, bytes);
}
inline void makeFifo(const std::filesystem::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }
inline void setModified(const std::filesystem::path& path, std::chrono::seconds sinceEpoch) {
    const struct timespec times[2] = {{sinceEpoch.count(), 0}, {sinceEpoch.count(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class CaptureRootFixture : public ::testing::Test {
protected:
    using Snapshot = CaptureInventory::Snapshot;

    CaptureRootFixture() : inventory_(inventoryOptions()) {}

    CaptureInventory::Options inventoryOptions() {
        CaptureInventory::Options options;
        options.queue = queue_.ref();
        options.reports.dates = ReportDateFormat("en_US", "UTC");
        return options;
    }

    std::filesystem::path root() const { return root_.path(); }

public:
    // A capture directory holding a clip.mp4 (an empty file: only its presence counts).
    std::filesystem::path makeClip(std::string_view name) {
        const std::filesystem::path directory = root_ / name;
        std::filesystem::create_directories(directory);
        writeFile(directory / "clip.mp4", "");
        return directory;
    }

    // One read, run to its end on the manual queue.
    Snapshot scan(std::optional<HostedServiceConfiguration> configuration = std::nullopt) {
        Task<Snapshot> read = inventory_.read(root(), std::move(configuration));
        queue_.runUntilIdle();
        return read.result();
    }

    // The clip of the snapshot whose directory has this name.
protected:
    static std::optional<SavedCapture> clipNamed(const Snapshot& snapshot, std::string_view name) {
        for (const SavedCapture& capture : snapshot.captures)
            if (capture.id() == name) return capture;
        return std::nullopt;
    }

    TemporaryDirectory root_;
    ManualQueue queue_;
    CaptureInventory inventory_;
};

} // namespace zelvor::testing
