#include "ZelvorPlatform/Updates/UpdateArchive.hpp"

#include "ZelvorPlatform/Base/BuildInfo.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Updates/UpdateError.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <exception>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

namespace zelvor {

const std::int64_t UpdateArchive::kMaximumUnpackedBytes = build::kUpdateMaximumUnpackedBytes;

namespace {

[[noreturn]] void refuse() { throw UpdateError(UpdateError::Code::archiveUnsafe); }
[[noreturn]] void unreadable() { throw UpdateError(UpdateError::Code::archiveUnreadable); }

std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (!part.empty() && part != ".") parts.push_back(part);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

bool isPlainRelative(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    for (const std::string_view part : components(path))
        if (part == "..") return false;
    return true;
}

// A link's target stays inside the folder when it is relative, climbs ("..")
// only at its start and no higher than the link's own folder, and then only
// descends. Every link is held to this, so a chain of them cannot climb out either.
bool staysInside(std::string_view entryPath, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    std::size_t depth = components(entryPath).size();
    if (depth == 0) return false; // a link named like the folder itself
    --depth;                       // the link's folder
    bool descending = false;
    for (const std::string_view part : components(target)) {
        if (part == "..") {
            if (descending || depth == 0) return false;
            --depth;
        } else {
            descending = true;
        }
    }
    return true;
}

// A hard link to a symbolic link is that link again under a new name, where
// its target is read from the new name's folder.
void checkLinkedSymlink(std::string_view name, const char* existing) {
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(AT_FDCWD, existing, target, sizeof target);
    if (length < 0) return; // not a link: libarchive links it or fails
    if (static_cast<size_t>(length) >= sizeof target || !staysInside(name, std::string_view(target, length)))
        refuse();
}

void check(archive_entry* entry) {
    const char* name = archive_entry_pathname(entry);
    if (!name || !isPlainRelative(name)) refuse();
    // A sparse entry declares a size it does not carry.
    if (archive_entry_sparse_count(entry) > 0) refuse();
    if (const char* hardlink = archive_entry_hardlink(entry)) {
        if (!isPlainRelative(hardlink)) refuse();
        checkLinkedSymlink(name, hardlink);
    } else {
        switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
        case AE_IFDIR:
            break;
        case AE_IFLNK: {
            const char* target = archive_entry_symlink(entry);
            if (!target || !staysInside(name, target)) refuse();
            break;
        }
        default:
            refuse(); // devices, pipes, sockets
        }
    }
    // A program folder needs neither set-id bits nor items others may change;
    // a hard link with a body sets the mode of the file it names.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
}

// A failed write (a full disk, a quota) is only a warning to libarchive: here
// it fails the unpack, as does every other warning of the writer.
[[noreturn]] void writeFailed() { throw UpdateError(UpdateError::Code::installFailed); }

bool isStorageFailure(int error) {
    return error == ENOSPC || error == EDQUOT || error == EIO || error == EROFS || error == EFBIG;
}

struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

// Runs on a thread whose working folder is the destination, so that every
// item's path is relative to it and libarchive's checks see the item's own path.
// Copies one entry's body, whole and in order, within what is left of the budget.
void copyBody(archive* reader, archive* writer, std::int64_t& remaining) {
    la_int64_t expected = 0;
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int read = archive_read_data_block(reader, &block, &size, &offset);
        if (read == ARCHIVE_EOF) return;
        if (read != ARCHIVE_OK) unreadable();
        // A gap between blocks is a hole: a sparse body under another name.
        if (offset != expected) refuse();
        if (static_cast<std::int64_t>(size) > remaining) throw UpdateError(UpdateError::Code::archiveTooLarge);
        remaining -= static_cast<std::int64_t>(size);
        expected += static_cast<la_int64_t>(size);
        if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) writeFailed();
    }
}

void extract(int fd, std::int64_t maximumBytes) {
    if (::lseek(fd, 0, SEEK_SET) != 0) unreadable();
    std::unique_ptr<archive, ReadDeleter> reader(archive_read_new());
    std::unique_ptr<archive, WriteDeleter> writer(archive_write_disk_new());
    if (!reader || !writer) throw std::bad_alloc();
    archive_read_support_format_tar(reader.get());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_filter_xz(reader.get());
    archive_read_support_filter_zstd(reader.get());
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS | ARCHIVE_EXTRACT_PERM |
                                                     ARCHIVE_EXTRACT_TIME);
    if (archive_read_open_fd(reader.get(), fd, 64 * 1024) != ARCHIVE_OK) unreadable();
    std::int64_t remaining = maximumBytes;
    for (;;) {
        archive_entry* entry = nullptr;
        const int next = archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF) break;
        if (next != ARCHIVE_OK) unreadable();
        check(entry);
        // Refused before a byte of it is written.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > remaining)
            throw UpdateError(UpdateError::Code::archiveTooLarge);
        const int header = archive_write_header(writer.get(), entry);
        if (header != ARCHIVE_OK) {
            if (isStorageFailure(archive_errno(writer.get()))) writeFailed();
            refuse(); // libarchive's own checks, or a warning about the item
        }
        copyBody(reader.get(), writer.get(), remaining);
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) writeFailed();
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK) writeFailed();
}

} // namespace

void UpdateArchive::verify(int fd, const UpdateItem& item, const UpdatePublicKey& key) {
    const struct ::stat status = statOf(fd);
    if (!S_ISREG(status.st_mode) || status.st_size != item.size)
        throw UpdateError(UpdateError::Code::downloadSizeMismatch);
    void* mapped = ::mmap(nullptr, static_cast<size_t>(item.size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) throw posixError(errno, "mmap");
    const bool valid = key.verifies(item.signature, mapped, static_cast<size_t>(item.size));
    ::munmap(mapped, static_cast<size_t>(item.size));
    if (!valid) throw UpdateError(UpdateError::Code::archiveSignatureInvalid);
}

void UpdateArchive::unpack(int fd, const std::filesystem::path& destination, std::int64_t maximumBytes) {
    const UniqueFd folder = openNoFollow(destination, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            // Its own working folder: the rest of the process keeps its own.
            if (::unshare(CLONE_FS) != 0) throw posixError(errno, "unshare");
            if (::fchdir(folder.get()) != 0) throw posixError(errno, "fchdir");
            extract(fd, maximumBytes);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

} // namespace zelvor
