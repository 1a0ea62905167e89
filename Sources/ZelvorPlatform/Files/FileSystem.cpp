/*
 * File primitives that mostly work on a name relative to an open directory descriptor; many path
 * versions just pass AT_FDCWD to the matching ...At function. Names are checked for NUL bytes
 * before they reach a system call. The writers fill and fsync a hidden temporary beside the
 * destination, then rename or move it into place, and unlink it when an exception interrupts them.
 * A no-replace move tries renameat2 first and falls back to other calls only on EINVAL. Moving a
 * staging directory into place builds on that move, with a flush before and after it.
 */
#include "ZelvorPlatform/Files/FileSystem.hpp"

#include "ZelvorPlatform/Base/PlatformError.hpp"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvor {

namespace fs = std::filesystem;

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed, or it would leak. Without the self check, a
        // self-move would close the descriptor and then keep its stale number.
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() {
    const int fd = fd_;
    // The destructor closes only values of 0 and up, so -1 leaves closing to whoever receives the
    // number.
    fd_ = -1;
    return fd;
}

bool hasNulByte(std::string_view path) { return path.find('\0') != std::string_view::npos; }

namespace {

void refuseNul(const std::string& path) {
    // The system calls take c_str(), which ends at the first NUL: "a\0b" would silently act on
    // "a".
    if (hasNulByte(path)) throw posixError(EINVAL, "path holds a NUL byte");
}

ItemType typeFromMode(mode_t mode) {
    if (S_ISREG(mode)) return ItemType::regular;
    if (S_ISDIR(mode)) return ItemType::directory;
    if (S_ISLNK(mode)) return ItemType::symbolicLink;
    return ItemType::other;
}

std::string temporarySibling(const std::string& name) {
    // Only the last component changes, so "dir/a.txt" becomes "dir/.a.txt.", 16 hex digits, then
    // ".tmp". The result stays relative to the same directory descriptor, and sharing the
    // destination's directory keeps the later rename on one file system.
    const fs::path path(name);
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "." + std::string.
    std::string hidden(".");
    hidden += path.filename().string();
    hidden += '.';
    hidden += uniqueToken();
    hidden += ".tmp";
    return (path.parent_path() / hidden).string();
}

UniqueFd createTemporary(int directoryFd, const std::string& temp, mode_t mode) {
    // O_EXCL makes the open fail when the name is taken, so a file that already exists is never
    // written into.
    UniqueFd fd = openNoFollowAt(directoryFd, temp, O_WRONLY | O_CREAT | O_EXCL, mode);
    // The umask may have narrowed the mode; the file gets exactly the one asked for.
    if (::fchmod(fd.get(), mode) != 0) throw posixError(errno, "fchmod " + temp);
    return fd;
}

void writeTemporary(int directoryFd, const std::string& temp, std::string_view bytes, mode_t mode) {
    UniqueFd fd = createTemporary(directoryFd, temp, mode);
    writeAll(fd.get(), bytes);
    // Must come before the rename, or a crash could leave the final name on incomplete data. This
    // is the direct fsync call, so a replacement in FileCalls does not see it.
    if (::fsync(fd.get()) != 0) throw posixError(errno, "fsync " + temp);
}

std::chrono::system_clock::time_point timePointOf(const statx_timestamp& ts) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

// Success does not mean that every requested field was supplied: callers have to test stx_mask
// before they use one.
struct statx statxAt(int directoryFd, const std::string& name, int flags, unsigned int mask) {
    refuseNul(name);
    struct statx sx {};
    if (::statx(directoryFd, name.c_str(), flags, mask, &sx) != 0) throw posixError(errno, "statx " + name);
    return sx;
}

std::chrono::system_clock::time_point creationTimeFrom(const struct statx& sx) {
    if (sx.stx_mask & STATX_BTIME) return timePointOf(sx.stx_btime);
    if (sx.stx_mask & STATX_MTIME) return timePointOf(sx.stx_mtime);
    return std::chrono::system_clock::time_point::min();
}

std::chrono::system_clock::time_point creationTimeAt(int directoryFd, const std::string& name, int flags) {
    return creationTimeFrom(statxAt(directoryFd, name, flags, STATX_BTIME | STATX_MTIME));
}

// Fails with EEXIST when anything, a dangling link included, has the name.
void requireAbsent(int directoryFd, const std::string& name) {
    if (itemTypeNoFollowAt(directoryFd, name) != ItemType::missing) throw posixError(EEXIST, "move to " + name);
}

// A move for file systems without RENAME_NOREPLACE.
void moveWithoutNoReplaceFlag(int fromDirectoryFd, const std::string& from, int toDirectoryFd, const std::string& to) {
    // The type is that of the item itself, so a link to a directory takes the link-and-unlink
    // route below. A missing source already fails here with ENOENT.
    if (S_ISDIR(statNoFollowAt(fromDirectoryFd, from).st_mode)) {
        // A directory cannot be hard-linked. Checked just before the rename;
        // a rename would only ever replace an empty directory.
        requireAbsent(toDirectoryFd, to);
        if (::renameat(fromDirectoryFd, from.c_str(), toDirectoryFd, to.c_str()) != 0)
            throw posixError(errno, "move " + from + " to " + to);
        return;
    }
    // linkat fails with EEXIST rather than replace anything.
    linkNoReplaceAt(fromDirectoryFd, from, toDirectoryFd, to);
    // Until this succeeds, both names refer to the same item. If the old name cannot be removed,
    // the new one is taken away again so that the failed move does not leave two names; errno is
    // saved first because the second unlink may overwrite it.
    if (::unlinkat(fromDirectoryFd, from.c_str(), 0) != 0) {
        const int error = errno;
        ::unlinkat(toDirectoryFd, to.c_str(), 0);
        throw posixError(error, "move " + from + " to " + to);
    }
}

} // namespace

ItemType itemTypeNoFollow(const fs::path& path) { return itemTypeNoFollowAt(AT_FDCWD, path.string()); }

ItemType itemTypeNoFollowAt(int directoryFd, const std::string& name) {
    refuseNul(name);
    struct ::stat st {};
    if (::fstatat(directoryFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // ENOTDIR arises when a parent in the name is not a directory. Nothing can exist there, so
        // it is reported like ENOENT; other failures, such as a denied search permission, say
        // nothing about existence and are thrown.
        if (errno == ENOENT || errno == ENOTDIR) return ItemType::missing;
        throw posixError(errno, "lstat " + name);
    }
    return typeFromMode(st.st_mode);
}

struct ::stat statNoFollow(const fs::path& path) { return statNoFollowAt(AT_FDCWD, path.string()); }

struct ::stat statNoFollowAt(int directoryFd, const std::string& name) {
    refuseNul(name);
    struct ::stat st {};
    if (::fstatat(directoryFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) throw posixError(errno, "lstat " + name);
    return st;
}

UniqueFd openNoFollow(const fs::path& path, int flags, mode_t mode) {
    return openNoFollowAt(AT_FDCWD, path.string(), flags, mode);
}

UniqueFd openNoFollowAt(int directoryFd, const std::string& name, int flags, mode_t mode) {
    refuseNul(name);
    // O_NOFOLLOW guards only the last component: links earlier in the name are still followed.
    // O_CLOEXEC keeps the descriptor from leaking into a program started through exec.
    const int fd = ::openat(directoryFd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) throw posixError(errno, "open " + name);
    return UniqueFd(fd);
}

struct ::stat statOf(int fd) {
    struct ::stat st {};
    if (::fstat(fd, &st) != 0) throw posixError(errno, "fstat");
    return st;
}

std::string readAll(int fd, std::optional<std::size_t> cap) {
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the call before any data was read, so repeating it loses
            // nothing.
            if (errno == EINTR) continue;
            throw posixError(errno, "read");
        }
        if (n == 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
        // The test follows the append, so exactly cap bytes are accepted and the string exceeds
        // the cap by at most one 64 KiB buffer before the throw.
        if (cap && out.size() > *cap) throw posixError(EFBIG, "read past the size limit");
    }
}

std::string readRegularFileNoFollow(const fs::path& path, std::optional<std::size_t> cap) {
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, so that the check below
    // can refuse it instead of the call hanging.
    UniqueFd fd = openNoFollow(path, O_RDONLY | O_NONBLOCK);
    // Asking the descriptor rather than the path ensures that the file checked is the file read,
    // even if the name is pointed elsewhere meanwhile.
    if (!S_ISREG(statOf(fd.get()).st_mode)) throw posixError(EINVAL, path.string() + " is not a regular file");
    return readAll(fd.get(), cap);
}

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw posixError(errno, "write");
        }
        // Continues after a partial write: if 4096 of 10000 bytes were taken, the next round
        // offers the remaining 5904.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void writeFileAtomically(const fs::path& path, std::string_view bytes, mode_t mode) {
    writeFileAtomicallyAt(AT_FDCWD, path.string(), bytes, mode);
}

// Anyone opening the name sees either the old content or the complete new one. A link at the name
// is itself replaced and its target left alone. The directory is not flushed here, so a caller
// that needs the rename to survive a power loss calls syncDirectory afterwards.
void writeFileAtomicallyAt(int directoryFd, const std::string& name, std::string_view bytes, mode_t mode) {
    refuseNul(name);
    const std::string temp = temporarySibling(name);
    try {
        writeTemporary(directoryFd, temp, bytes, mode);
        if (::renameat(directoryFd, temp.c_str(), directoryFd, name.c_str()) != 0)
            throw posixError(errno, "rename " + name);
    } catch (...) {
        ::unlinkat(directoryFd, temp.c_str(), 0);
        throw;
    }
}

void writeFileNoOverwrite(const fs::path& path, std::string_view bytes, mode_t mode) {
    writeFileNoOverwriteAt(AT_FDCWD, path.string(), bytes, mode);
}

void writeFileNoOverwriteAt(int directoryFd, const std::string& name, std::string_view bytes, mode_t mode) {
    refuseNul(name);
    const std::string temp = temporarySibling(name);
    try {
        writeTemporary(directoryFd, temp, bytes, mode);
        // Success leaves no temporary name behind. When the destination exists, this throws
        // EEXIST, the destination keeps its content and the handler below removes the temporary.
        moveNoReplaceAt(directoryFd, temp, directoryFd, name);
    } catch (...) {
        ::unlinkat(directoryFd, temp.c_str(), 0);
        throw;
    }
}

void moveNoReplace(const fs::path& from, const fs::path& to, const FileCalls& calls) {
    moveNoReplaceAt(AT_FDCWD, from.string(), AT_FDCWD, to.string(), calls);
}

void moveNoReplaceAt(int fromDirectoryFd, const std::string& from, int toDirectoryFd, const std::string& to,
                     const FileCalls& calls) {
    refuseNul(from);
    refuseNul(to);
    if (calls.renameat2(fromDirectoryFd, from.c_str(), toDirectoryFd, to.c_str(), RENAME_NOREPLACE) == 0) return;
    // Saved at once, since the calls that follow may change errno.
    const int error = errno;
    // Every other error is final, EEXIST included. EINVAL also arises when a directory is moved
    // into its own subtree; the plain rename in the fallback then fails with it again, so that
    // case is still reported.
    if (error != EINVAL) throw posixError(error, "move " + from + " to " + to);
    moveWithoutNoReplaceFlag(fromDirectoryFd, from, toDirectoryFd, to);
}

void linkNoReplaceAt(int fromDirectoryFd, const std::string& from, int toDirectoryFd, const std::string& to) {
    refuseNul(from);
    refuseNul(to);
    if (::linkat(fromDirectoryFd, from.c_str(), toDirectoryFd, to.c_str(), 0) != 0)
        throw posixError(errno, "link " + from + " to " + to);
}

void removeFileAt(int directoryFd, const std::string& name) noexcept {
    // A name with a NUL byte is skipped silently, because throwing out of a noexcept function
    // would end the program.
    if (!hasNulByte(name)) ::unlinkat(directoryFd, name.c_str(), 0);
}

void createDirectory(const fs::path& path, mode_t mode) { createDirectoryAt(AT_FDCWD, path.string(), mode); }

void createDirectoryAt(int directoryFd, const std::string& name, mode_t mode) {
    refuseNul(name);
    if (::mkdirat(directoryFd, name.c_str(), mode) != 0) throw posixError(errno, "mkdir " + name);
    // Widen back what the umask took, on the new directory itself.
    UniqueFd fd = openNoFollowAt(directoryFd, name, O_RDONLY | O_DIRECTORY);
    if (::fchmod(fd.get(), mode) != 0) throw posixError(errno, "chmod " + name);
}

void createDirectories(const fs::path& path, mode_t mode) {
    refuseNul(path.string());
    fs::path prefix;
    // Goes from the top down: for "/a/b/c" the prefix is "/", "/a", "/a/b" and then "/a/b/c".
    // Normalising removes "." and resolves "x/.." as text, so no folder x is created for it; a
    // trailing slash yields an empty component, which is skipped.
    for (const fs::path& component : path.lexically_normal()) {
        if (component.empty()) continue;
        prefix /= component;
        struct ::stat st {};
        // A dangling link fails here with ENOENT and goes on to createDirectory, where mkdirat
        // reports EEXIST; the handler then finds a link rather than a directory and rethrows.
        if (::stat(prefix.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) throw posixError(ENOTDIR, prefix.string());
            continue;
        }
        if (errno != ENOENT) throw posixError(errno, "stat " + prefix.string());
        try {
            createDirectory(prefix, mode);
        } catch (const PlatformError& error) {
            // Made by someone else meanwhile: fine while it is a folder.
            if (error.info().code != EEXIST || itemTypeNoFollow(prefix) != ItemType::directory) throw;
        }
    }
}

std::vector<std::string> directoryNames(int directoryFd) {
    // closedir also closes the descriptor given to fdopendir, so the stream gets a duplicate and
    // the caller's descriptor stays open.
    const int copy = ::fcntl(directoryFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) throw posixError(errno, "dup");
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        const int error = errno;
        ::close(copy);
        throw posixError(error, "opendir");
    }
    // The duplicate shares its offset with the original; start from the top.
    ::rewinddir(dir);
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart, so
        // it is cleared before each call and read before closedir can change it.
        errno = 0;
        const dirent* item = ::readdir(dir);
        if (item == nullptr) break;
        const std::string_view name(item->d_name);
        if (name != "." && name != "..") names.emplace_back(name);
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) throw posixError(error, "readdir");
    return names;
}

void removeTree(const fs::path& path) noexcept {
    std::error_code ignored;
    // The overload with an error_code reports file errors there instead of throwing, which suits a
    // noexcept function.
    fs::remove_all(path, ignored);
}

void syncDirectory(const fs::path& path, const FileCalls& calls) {
    UniqueFd fd = openNoFollow(path, O_RDONLY | O_DIRECTORY);
    if (calls.fsync(fd.get()) != 0) throw posixError(errno, "fsync " + path.string());
}

void syncFile(const fs::path& path, const FileCalls& calls) {
    // These flags matter before the type check can refuse the item: O_NONBLOCK avoids waiting on a
    // FIFO, and O_NOCTTY keeps a terminal from becoming the controlling one.
    UniqueFd fd = openNoFollow(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!S_ISREG(statOf(fd.get()).st_mode)) throw posixError(EINVAL, path.string() + " is not a regular file");
    if (calls.fsync(fd.get()) != 0) throw posixError(errno, "fsync " + path.string());
}

void moveDirectoryIntoPlace(const fs::path& staging, const fs::path& destination, const FileCalls& calls) {
    // Flushed before the move, or a crash could leave the destination in place with entries
    // missing. A failure here throws while the staging directory is still under its old name.
    syncDirectory(staging, calls);
    moveNoReplace(staging, destination, calls);
    try {
        syncDirectory(destination.parent_path(), calls);
    } catch (const PlatformError&) {
        // In place and complete; only its durability is unconfirmed.
    }
}

std::chrono::system_clock::time_point creationTime(const fs::path& path) {
    return creationTimeAt(AT_FDCWD, path.string(), AT_SYMLINK_NOFOLLOW);
}

std::chrono::system_clock::time_point creationTimeOf(int fd) { return creationTimeAt(fd, "", AT_EMPTY_PATH); }

ItemAttributes attributesNoFollowAt(int directoryFd, const std::string& name) {
    const struct statx sx =
        statxAt(directoryFd, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BTIME | STATX_MTIME);
    // Without this bit stx_mode cannot be relied on, so the call fails rather than report a wrong
    // type. Missing times are tolerated, as creationTimeFrom has a fallback for them.
    if (!(sx.stx_mask & STATX_TYPE)) throw posixError(EIO, "statx " + name + " reports no type");
    return ItemAttributes{typeFromMode(sx.stx_mode), creationTimeFrom(sx)};
}

std::string uniqueToken() {
    // Each thread seeds its own generator once, so no lock is needed. Nothing checks that a token
    // is unused; for temporary files, O_EXCL in createTemporary turns a clash into an error.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    char text[17];
    // Zero padding keeps the length fixed at 16 digits plus the NUL: the value 255 gives
    // "00000000000000ff".
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
    return text;
}

} // namespace zelvor
