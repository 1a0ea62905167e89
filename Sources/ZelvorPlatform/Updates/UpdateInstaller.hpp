#pragma once
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Logging/LogSink.hpp"
#include "ZelvorPlatform/Updates/InstallLocation.hpp"
#include "ZelvorPlatform/Updates/UpdateFeed.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zelvor {

// Puts a verified update in place of the installed program without ever
// leaving the install folder half written: the archive is unpacked into a
// new folder beside it, and the switch is one rename that exchanges the two
// (RENAME_EXCHANGE). The old program is kept beside the new one until the new
// one has started, so that a new program that does not start can be switched
// back. On a file system without the exchange, the installed folder is moved
// aside and the new one moved in, and the first move is undone when the
// second fails; a process stopped between the two is mended by recover().
// Every failure leaves the install folder as it was. Only a folder that
// holds this program alone is replaced (InstallLocation::foreignContent),
// and a staged folder is flushed whole before it is switched in.
//
// Blocking file work: run it on the updater's worker, or at quit.
class UpdateInstaller {
public:
    explicit UpdateInstaller(InstallLocation location, FileCalls calls = {});
    UpdateInstaller(InstallLocation location, FileCalls calls, Logger logger);

    const InstallLocation& location() const { return location_; }

    // Unpacks a verified archive into a new folder beside the installed one,
    // checks that it came out as an install folder holding only what its
    // marker lists (installFailed otherwise), and flushes it to the disk.
    // The new folder is removed on any failure.
    std::filesystem::path stage(int archiveFd) const;

    // Switches the install folder to the staged one; the old program is kept
    // at location().previousFolder(). installFailed, with the staged folder
    // removed and the install folder unchanged, when the switch fails or the
    // install folder may hold more than this program (the reason is logged).
    void switchTo(const std::filesystem::path& staged) const;

    // Puts the kept previous program back (a new program that did not start)
    // and removes the new one. relaunchFailed when there is none to put back.
    void rollBack() const;

    // A switch or rollback stopped between its two moves left no install
    // folder: puts the complete previous program back. True when it did.
    bool recover() const;
    // Once the new program has launched: removes the program it replaced.
    void removePrevious() const;

    // Once the new program runs: removes the previous program and any staged
    // folder a stopped update left behind, but for `keep` (and the previous
    // program too with `keepPrevious`).
    void removeLeftovers(const std::optional<std::filesystem::path>& keep = std::nullopt,
                         bool keepPrevious = false) const;

    // A staged update waiting for the quit is written down beside the
    // install folder, so that a process ended before its quit path leaves it
    // to the next one instead of losing it.
    struct StagedUpdate {
        std::string version;
        std::int64_t build = 0;
        std::filesystem::path staged;
    };
    void rememberStaged(const StagedUpdate& update) const;
    // The remembered update when it is still a complete install folder of a
    // build above `installedBuild`; nothing otherwise.
    std::optional<StagedUpdate> rememberedStaged(std::int64_t installedBuild) const;
    void forgetStaged() const noexcept;
    std::filesystem::path stagedRecord() const;

    // Removes a staged folder that will not be installed.
    static void discard(const std::filesystem::path& staged) noexcept;

private:
    void exchangeOrMove(const std::filesystem::path& incoming, const std::filesystem::path& aside) const;

    void requireOwnFolder(const std::filesystem::path& folder) const;

    InstallLocation location_;
    FileCalls calls_;
    Logger logger_;
};

} // namespace zelvor
