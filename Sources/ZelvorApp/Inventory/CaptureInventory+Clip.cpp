#include "ZelvorApp/Inventory/CaptureInventory.hpp"

#include "ZelvorApp/Inventory/ClipName.hpp"
#include "ZelvorApp/Review/ReviewDraft.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorReports/Unicode.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace zelvor {

namespace fs = std::filesystem;

namespace {

struct FileContents {
    std::string bytes;
    SavedCapture::Date modifiedAt;
};

SavedCapture::Date modificationTime(const struct ::stat& st) {
    return SavedCapture::Date(std::chrono::duration_cast<SavedCapture::Date::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// A small file of a capture directory: opened without following a link and
// without blocking (a FIFO in its place must not hold the scan), read only
// when it is a regular file within the cap, and read with the cap, so a file
// that grows past it meanwhile fails too. None when it cannot be read.
std::optional<FileContents> readSmallFileAt(int directoryFd, const std::string& name) {
    constexpr std::size_t cap = CaptureInventory::maximumFileBytes;
    // Most clips lack one file or another: a missing one costs no exception.
    const UniqueFd fd(::openat(directoryFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::nullopt;
    try {
        const struct ::stat st = statOf(fd.get());
        if (!S_ISREG(st.st_mode) || st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > cap)
            return std::nullopt;
        return FileContents{readAll(fd.get(), cap), modificationTime(st)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

enum class ClipPresence { absent, present, unreadable };

// An existence test only, which follows links: a link or a directory named
// clip.mp4 counts. Nothing of the movie is read here. A folder that may not
// be entered cannot tell, and is not taken for one without a clip.
ClipPresence clipPresence(int rootFd, const std::string& name) {
    const std::string clip = name + "/" + SavedCapture::clipName;
    struct ::stat st {};
    if (::fstatat(rootFd, clip.c_str(), &st, 0) == 0) return ClipPresence::present;
    return errno == EACCES ? ClipPresence::unreadable : ClipPresence::absent;
}

// The entry itself, opened only when it is a directory and not a link to one:
// nothing of a clip is read through a link.
UniqueFd openEntry(int rootFd, const std::string& name) {
    try {
        return openNoFollowAt(rootFd, name, O_RDONLY | O_DIRECTORY);
    } catch (const std::exception&) {
        return UniqueFd();
    }
}

std::string readNote(const UniqueFd& entry) {
    if (!entry) return {};
    std::optional<FileContents> note = readSmallFileAt(entry.get(), ReviewDraft::contextFileName);
    if (!note || !isValidUtf8(note->bytes)) return {};
    return std::move(note->bytes);
}

// When a draft that decodes was last saved; none without one.
std::optional<SavedCapture::Date> readDraftDate(const UniqueFd& entry) {
    if (!entry) return std::nullopt;
    const std::optional<FileContents> draft = readSmallFileAt(entry.get(), ReviewDraft::fileName);
    if (!draft || !ReviewDraft::decode(draft->bytes)) return std::nullopt;
    return draft->modifiedAt;
}

struct ReportSummary {
    bool hasReport = false;
    std::string title;
};

// Whether the clip has reports, and the title of the one shown first: the
// remembered selection, else the newest. The store refuses links and reads
// with the inventory's cap.
ReportSummary readReports(const fs::path& directory, const ReportStoreOptions& options) {
    std::vector<ReportEntry> entries;
    std::optional<ReportStore> store;
    try {
        store.emplace(directory, options);
        entries = store->list();
    } catch (const std::exception&) {
        return {};
    }
    if (entries.empty()) return {};
    ReportSummary summary{true, {}};
    std::string chosen = entries.front().id;
    try {
        if (std::optional<std::string> selected = store->selectedID()) chosen = std::move(*selected);
    } catch (const std::exception&) {
        // A damaged selection leaves the newest report.
    }
    try {
        summary.title = reportTitle(store->load(chosen).text);
    } catch (const std::exception&) {
        // No title: the note names the clip.
    }
    return summary;
}

SavedCapture::Date creationDate(int rootFd, const std::string& name) {
    try {
        return attributesNoFollowAt(rootFd, name).createdAt;
    } catch (const std::exception&) {
        return CaptureInventory::unknownDate;
    }
}

} // namespace

std::optional<SavedCapture> CaptureInventory::readClip(const State& state, int rootFd, const fs::path& root,
                                                       const std::string& name) {
    const ClipPresence presence = clipPresence(rootFd, name);
    if (presence == ClipPresence::absent) return std::nullopt;
    SavedCapture capture;
    capture.directory = root / name;
    if (presence == ClipPresence::unreadable) {
        capture.date = creationDate(rootFd, name);
        capture.name = unreadableClipName;
        return capture;
    }
    const UniqueFd entry = openEntry(rootFd, name);
    const std::string note = readNote(entry);
    const ReportSummary reports = readReports(capture.directory, state.reports);
    capture.hasReport = reports.hasReport;
    capture.reviewDraftModifiedAt = readDraftDate(entry);
    capture.date = creationDate(rootFd, name);
    capture.name = clipDisplayName(reports.title, note);
    return capture;
}

} // namespace zelvor
