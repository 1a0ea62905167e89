#pragma once
#include "ZelvorCore/Capture/CaptureManifest.hpp"
#include "ZelvorCore/Replay/CaptureSnapshot.hpp"
#include "ZelvorCore/Capture/CaptureTypes.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"

#include <chrono>
#include <filesystem>
#include <string>

namespace zelvor {

// One capture directory as it is assembled: a hidden staging directory under
// the captures root (a dot, the capture id and ".partial") that takes its
// final name, the capture id, only once clip.mp4 and manifest.json are
// complete. Readers of the captures root never see a half-written clip.
class CaptureDirectory {
public:
    static constexpr const char* clipName = "clip.mp4";
    static constexpr const char* manifestName = "manifest.json";
    // Mode of the staging directory and of captures root folders it creates.
    static constexpr unsigned directoryMode = 0700;
    // Private, like every other file of a clip.
    static constexpr unsigned manifestMode = 0600;

    // A new capture under root, named by a new lower-case UUID. `calls` are
    // the system calls of the final move and its flushes.
    static CaptureDirectory make(std::filesystem::path root, FileCalls calls = {});
    CaptureDirectory(std::filesystem::path root, std::string id, FileCalls calls = {});

    const std::string& id() const { return id_; }
    std::filesystem::path stagingDirectory() const;
    std::filesystem::path finalDirectory() const;
    // Inside the staging directory.
    std::filesystem::path stagingClip() const;
    std::filesystem::path stagingManifest() const;

    // Creates the staging directory with mode 0700, and any missing folder
    // above it with the same mode. Fails when the staging name is taken.
    void createStaging() const;
    // Writes the manifest as its readers accept it, atomically. Fails with
    // JsonError when a number cannot be written or it cannot be made to fit.
    void writeManifest(const CaptureManifest& manifest) const;
    // Moves the staging directory to its final name, durably: clip.mp4 and
    // the staging directory are flushed before the move, the captures root
    // after it. Fails with EEXIST rather than replace anything there.
    CaptureBundle commit() const;
    // Removes the staging directory and everything in it; never fails.
    void discard() const noexcept;

    // The manifest of a clip saved from `snapshot`.
    CaptureManifest manifest(const CaptureSnapshot& snapshot, double requestedSeconds,
                             std::chrono::system_clock::time_point capturedAt,
                             const CaptureConfiguration& configuration) const;

private:
    std::filesystem::path root_;
    std::string id_;
    FileCalls calls_;
};

// Internet date and time in UTC, whole seconds, with a trailing Z.
std::string formatCaptureTime(std::chrono::system_clock::time_point time);

} // namespace zelvor
