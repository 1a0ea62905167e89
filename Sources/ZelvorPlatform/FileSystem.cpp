/*
 * Path-based POSIX file primitives: type checks, opening and reading, writing through a temporary
 * file, moving, and creating or flushing directories. Failures are mostly thrown as posixError
 * with the errno value of the call. Both file writers take the same route: a hidden temporary
 * beside the destination is created, filled and fsynced, then renamed, and an exception on the way
 * unlinks it. They differ only in the last step, where one replaces an existing item and the other
 * refuses to. Open descriptors are held in UniqueFd, so a throw closes them.
 */
#include "ZelvorPlatform/FileSystem.hpp"

#include "ZelvorPlatform/PlatformError.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvor {

namespace fs = std::filesystem;

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        // release() leaves the source at -1, so its destructor does not close the descriptor that
        // now belongs here.
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

bool hasNulByte(std::string_view path) { return path.find('\0') != std::string_view::npos; }

namespace {

void refuseNul(const std::string& path) {
    if (hasNulByte(path)) throw posixError(EINVAL, "path holds a NUL byte");
}

ItemType typeFromMode(mode_t mode) {
    if (S_ISREG(mode)) return ItemType::regular;
    if (S_ISDIR(mode)) return ItemType::directory;
    if (S_ISLNK(mode)) return ItemType::symbolicLink;
    return ItemType::other;
}

fs::path temporarySibling(const fs::path& path) {
    // Placed in the destination's own directory because rename cannot cross file systems. For
    // "dir/a.txt" the result is "dir/.a.txt.", the token, then ".tmp".
    return path.parent_path() / ("." + path.filename().string() + "." + uniqueToken() + ".tmp");
}

UniqueFd createTemporary(const fs::path& temp, mode_t mode) {
    UniqueFd fd = openNoFollow(temp, O_WRONLY | O_CREAT | O_EXCL, mode);
    // The umask may have narrowed the mode; the file gets exactly the one asked for.
    if (::fchmod(fd.get(), mode) != 0) throw posixError(errno, "fchmod " + temp.string());
    return fd;
}

void writeTemporary(const fs::path& temp, std::string_view bytes, mode_t mode) {
    UniqueFd fd = createTemporary(temp, mode);
    writeAll(fd.get(), bytes);
    // The data is flushed before the caller renames the file; otherwise a crash could leave the
    // final name on an empty or partial file.
    if (::fsync(fd.get()) != 0) throw posixError(errno, "fsync " + temp.string());
}

} // namespace

ItemType itemTypeNoFollow(const fs::path& path) {
    refuseNul(path.string());
    struct ::stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // ENOTDIR means that a parent in the path is not a directory, so nothing can exist below
        // it and the item counts as missing too.
        if (errno == ENOENT || errno == ENOTDIR) return ItemType::missing;
        throw posixError(errno, "lstat " + path.string());
    }
    return typeFromMode(st.st_mode);
}

UniqueFd openNoFollow(const fs::path& path, int flags, mode_t mode) {
    return openNoFollowAt(AT_FDCWD, path.string(), flags, mode);
}

UniqueFd openNoFollowAt(int directoryFd, const std::string& name, int flags, mode_t mode) {
    refuseNul(name);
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
            if (errno == EINTR) continue;
            throw posixError(errno, "read");
        }
        if (n == 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
        // Checked after each chunk, so the string grows past the cap by at most one buffer.
        // Exactly cap bytes still pass: with a cap of 10, 10 bytes are returned and 11 fail.
        if (cap && out.size() > *cap) throw posixError(EFBIG, "read past the size limit");
    }
}

std::string readRegularFileNoFollow(const fs::path& path, std::optional<std::size_t> cap) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would block here, before the type
    // check could refuse it.
    UniqueFd fd = openNoFollow(path, O_RDONLY | O_NONBLOCK);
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
        // write may take fewer bytes than offered, so the loop goes on with the part that is left.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void writeFileAtomically(const fs::path& path, std::string_view bytes, mode_t mode) {
    const fs::path temp = temporarySibling(path);
    try {
        writeTemporary(temp, bytes, mode);
        if (::rename(temp.c_str(), path.c_str()) != 0) throw posixError(errno, "rename " + path.string());
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
}

void writeFileNoOverwrite(const fs::path& path, std::string_view bytes, mode_t mode) {
    const fs::path temp = temporarySibling(path);
    try {
        writeTemporary(temp, bytes, mode);
        moveNoReplace(temp, path);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
}

void moveNoReplace(const fs::path& from, const fs::path& to) {
    refuseNul(from.string());
    refuseNul(to.string());
    // The kernel checks for the destination and renames in one step, so no other process can
    // create the item between the two.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        throw posixError(errno, "move " + from.string() + " to " + to.string());
}

void createDirectory(const fs::path& path, mode_t mode) {
    refuseNul(path.string());
    if (::mkdir(path.c_str(), mode) != 0) throw posixError(errno, "mkdir " + path.string());
    if (::chmod(path.c_str(), mode) != 0) throw posixError(errno, "chmod " + path.string());
}

void removeTree(const fs::path& path) noexcept {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

void syncDirectory(const fs::path& path) {
    UniqueFd fd = openNoFollow(path, O_RDONLY | O_DIRECTORY);
    if (::fsync(fd.get()) != 0) throw posixError(errno, "fsync " + path.string());
}

std::chrono::system_clock::time_point creationTime(const fs::path& path) {
    refuseNul(path.string());
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &sx) != 0)
        throw posixError(errno, "statx " + path.string());
    // statx can succeed without supplying the birth time; the returned mask tells whether
    // stx_btime was filled in.
    const statx_timestamp ts = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

std::string uniqueToken() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    char text[17];
    // 64 bits print as 16 zero-padded hex digits, which with the closing NUL fill the 17
    // characters.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
    return text;
}

} // namespace zelvor
