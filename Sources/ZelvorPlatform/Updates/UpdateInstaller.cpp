#include "ZelvorPlatform/Updates/UpdateInstaller.hpp"

#include "ZelvorPlatform/Files/Json.hpp"

#include "ZelvorPlatform/Updates/UpdateArchive.hpp"
#include "ZelvorPlatform/Updates/UpdateError.hpp"

#include <fcntl.h>
#include <linux/fs.h>

#include <cerrno>
#include <cstdlib>

namespace zelvor {

namespace {

// The install folder's own mode, for the new folder that takes its place.
mode_t modeOf(const std::filesystem::path& folder) {
    try {
        return statNoFollow(folder).st_mode & 0755;
    } catch (const std::exception&) {
        return 0755;
    }
}

// Flushes every file and folder below `path`, each folder after what it
// holds, so that a power loss after the switch cannot leave an empty file.
void flushTree(const std::filesystem::path& path, const FileCalls& calls) {
    const UniqueFd folder = openNoFollow(path, O_RDONLY | O_DIRECTORY);
    for (const std::string& name : directoryNames(folder.get())) {
        const ItemType type = itemTypeNoFollowAt(folder.get(), name);
        if (type == ItemType::directory) {
            flushTree(path / name, calls);
        } else if (type == ItemType::regular) {
            const UniqueFd file = openNoFollowAt(folder.get(), name, O_RDONLY);
            if (calls.fsync(file.get()) != 0) throw posixError(errno, "fsync");
        }
    }
    if (calls.fsync(folder.get()) != 0) throw posixError(errno, "fsync");
}

} // namespace

UpdateInstaller::UpdateInstaller(InstallLocation location, FileCalls calls)
    : location_(std::move(location)), calls_(std::move(calls)), logger_(makeSystemLogSink(), "updates") {}

UpdateInstaller::UpdateInstaller(InstallLocation location, FileCalls calls, Logger logger)
    : location_(std::move(location)), calls_(std::move(calls)), logger_(std::move(logger)) {}

void UpdateInstaller::requireOwnFolder(const std::filesystem::path& folder) const {
    if (const auto reason = InstallLocation::foreignContent(folder)) {
        logger_.error("Not installing the update: " + folder.string() + " may hold more than Zelvornic, as " +
                      *reason);
        throw UpdateError(UpdateError::Code::installFailed);
    }
}

std::filesystem::path UpdateInstaller::stage(int archiveFd) const {
    std::string pattern = location_.stagingPrefix().string() + "XXXXXX";
    if (!::mkdtemp(pattern.data())) throw posixError(errno, "mkdtemp");
    const std::filesystem::path staged = pattern;
    try {
        UpdateArchive::unpack(archiveFd, staged);
        if (!InstallLocation::isInstallFolder(staged)) throw UpdateError(UpdateError::Code::installFailed);
        // The next update must be able to replace it in turn.
        requireOwnFolder(staged);
        if (::chmod(staged.c_str(), modeOf(location_.folder)) != 0) throw posixError(errno, "chmod");
        flushTree(staged, calls_);
        syncDirectory(staged.parent_path(), calls_);
    } catch (const UpdateError&) {
        discard(staged);
        throw;
    } catch (const std::exception&) {
        discard(staged);
        throw UpdateError(UpdateError::Code::installFailed);
    } catch (...) {
        discard(staged);
        throw;
    }
    return staged;
}

// Puts `incoming` at the install folder and what was there at `aside`.
void UpdateInstaller::exchangeOrMove(const std::filesystem::path& incoming, const std::filesystem::path& aside) const {
    const std::filesystem::path& folder = location_.folder;
    if (calls_.renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) == 0) {
        // `incoming` now names the old program; should the move aside fail,
        // it stays there until the leftovers are removed.
        syncDirectory(folder.parent_path(), calls_);
        try {
            moveNoReplace(incoming, aside, calls_);
            syncDirectory(folder.parent_path(), calls_);
        } catch (const std::exception&) {
        }
        return;
    }
    if (errno != EINVAL) throw posixError(errno, "renameat2");
    // No exchange here: one move aside, one move in, the first undone if the
    // second fails. A stop between the two leaves no install folder and the
    // one moved aside complete, which recover() puts back.
    moveNoReplace(folder, aside, calls_);
    try {
        moveNoReplace(incoming, folder, calls_);
    } catch (...) {
        moveNoReplace(aside, folder, calls_);
        throw;
    }
    syncDirectory(folder.parent_path(), calls_);
}

void UpdateInstaller::switchTo(const std::filesystem::path& staged) const {
    try {
        if (!InstallLocation::isInstallFolder(staged)) throw UpdateError(UpdateError::Code::installFailed);
        requireOwnFolder(location_.folder);
        removeTree(location_.previousFolder());
        exchangeOrMove(staged, location_.previousFolder());
    } catch (const std::exception&) {
        discard(staged);
        throw UpdateError(UpdateError::Code::installFailed);
    }
}

void UpdateInstaller::rollBack() const {
    const std::filesystem::path previous = location_.previousFolder();
    if (!InstallLocation::isInstallFolder(previous)) throw UpdateError(UpdateError::Code::relaunchFailed);
    const std::filesystem::path failed = location_.stagingPrefix().string() + "failed-" + uniqueToken();
    try {
        exchangeOrMove(previous, failed);
    } catch (const std::exception&) {
        throw UpdateError(UpdateError::Code::relaunchFailed);
    }
    discard(failed);
}

bool UpdateInstaller::recover() const {
    if (itemTypeNoFollow(location_.folder) != ItemType::missing) return false;
    // Stopped between the two moves of a switch or a rollback: the program
    // moved aside is the one that ran last, complete.
    const std::filesystem::path previous = location_.previousFolder();
    if (!InstallLocation::isInstallFolder(previous)) return false;
    try {
        moveNoReplace(previous, location_.folder, calls_);
        syncDirectory(location_.folder.parent_path(), calls_);
    } catch (const std::exception& failure) {
        logger_.error(std::string("The previous program could not be put back: ") + failure.what());
        return false;
    }
    logger_.standard("An unfinished switch was undone: the previous program is back in " + location_.folder.string());
    return true;
}

void UpdateInstaller::removePrevious() const { removeTree(location_.previousFolder()); }

void UpdateInstaller::removeLeftovers(const std::optional<std::filesystem::path>& keep, bool keepPrevious) const {
    if (!keepPrevious) removePrevious();
    const std::string prefix = location_.stagingPrefix().filename().string();
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(location_.folder.parent_path(), error)) {
        const std::string name = item.path().filename().string();
        if (name.starts_with(prefix) && item.path() != keep) removeTree(item.path());
    }
}

std::filesystem::path UpdateInstaller::stagedRecord() const {
    return location_.folder.parent_path() / ("." + location_.folder.filename().string() + ".ready.json");
}

void UpdateInstaller::rememberStaged(const StagedUpdate& update) const {
    const Json record{{"v", 1},
                      {"version", update.version},
                      {"build", update.build},
                      {"folder", update.staged.filename().string()}};
    writeFileAtomically(stagedRecord(), encodeJson(record));
}

std::optional<UpdateInstaller::StagedUpdate> UpdateInstaller::rememberedStaged(std::int64_t installedBuild) const {
    try {
        const Json record = decodeJson(readRegularFileNoFollow(stagedRecord(), 4096));
        const std::string folder = record.at("folder").get<std::string>();
        StagedUpdate update{record.at("version").get<std::string>(), record.at("build").get<std::int64_t>(),
                            location_.folder.parent_path() / folder};
        // Only a folder of our own staging, named without any path.
        if (record.at("v") != 1 || folder.find('/') != std::string::npos ||
            !folder.starts_with(location_.stagingPrefix().filename().string()) || update.build <= installedBuild ||
            !InstallLocation::isInstallFolder(update.staged))
            return std::nullopt;
        return update;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void UpdateInstaller::forgetStaged() const noexcept {
    std::error_code error;
    std::filesystem::remove(stagedRecord(), error);
}

void UpdateInstaller::discard(const std::filesystem::path& staged) noexcept { removeTree(staged); }

} // namespace zelvor
