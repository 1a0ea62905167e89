#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace zelvor {

// POSIX file primitives: nothing here follows a final symbolic link unless it
// says so, nothing replaces an existing item unless it says so, and failures
// are PlatformErrors in the POSIX domain.

// An owned file descriptor, closed on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release();

private:
    int fd_ = -1;
};

enum class ItemType { missing, regular, directory, symbolicLink, other };

// The type of the item itself (a link is reported as a link).
ItemType itemTypeNoFollow(const std::filesystem::path& path);
ItemType itemTypeNoFollowAt(int directoryFd, const std::string& name);

// lstat / fstatat without following a final link; a missing item fails with ENOENT.
struct ::stat statNoFollow(const std::filesystem::path& path);
struct ::stat statNoFollowAt(int directoryFd, const std::string& name);

// True when the path holds a NUL byte and so cannot name a file.
bool hasNulByte(std::string_view path);

// Opens without following a final link; O_CLOEXEC is always added.
UniqueFd openNoFollow(const std::filesystem::path& path, int flags, mode_t mode = 0);
UniqueFd openNoFollowAt(int directoryFd, const std::string& name, int flags, mode_t mode = 0);

// fstat of an open descriptor.
struct ::stat statOf(int fd);

// Reads the rest of a descriptor. With a cap, more than cap bytes fails with EFBIG.
std::string readAll(int fd, std::optional<std::size_t> cap = std::nullopt);

// Opens a regular file without following links, checks it on the open
// descriptor, and reads it whole (with an optional cap).
std::string readRegularFileNoFollow(const std::filesystem::path& path, std::optional<std::size_t> cap = std::nullopt);

void writeAll(int fd, std::string_view bytes);

// Writes through a temporary file created with its final mode, fsyncs it,
// then renames it over the destination (replacing it atomically).
// The ...At forms take a name relative to an open directory.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600);
void writeFileAtomicallyAt(int directoryFd, const std::string& name, std::string_view bytes, mode_t mode = 0600);

// Like writeFileAtomically, but fails with EEXIST rather than replace anything.
void writeFileNoOverwrite(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600);
void writeFileNoOverwriteAt(int directoryFd, const std::string& name, std::string_view bytes, mode_t mode = 0600);

// The system calls behind the moves and flushes below, replaceable so that a
// test can play a file system that refuses a flag or a call, or watch the
// order of the flushes. The defaults are the real calls.
struct FileCalls {
    std::function<int(int, const char*, int, const char*, unsigned int)> renameat2 = &::renameat2;
    std::function<int(int)> fsync = &::fsync;
};

// One-step move that fails with EEXIST when the destination exists. Where the
// file system refuses the no-replace flag (EINVAL: some FUSE and stacked file
// systems), a directory moves by a plain rename once nothing is found at the
// destination, and anything else is linked to the new name and unlinked from
// the old one, which never replaces either.
void moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to, const FileCalls& calls = {});
void moveNoReplaceAt(int fromDirectoryFd, const std::string& from, int toDirectoryFd, const std::string& to,
                     const FileCalls& calls = {});

// A hard link that fails with EEXIST when anything has the new name; a link
// at the old name is linked itself, never followed.
void linkNoReplaceAt(int fromDirectoryFd, const std::string& from, int toDirectoryFd, const std::string& to);

// Removes one non-directory item, ignoring failure.
void removeFileAt(int directoryFd, const std::string& name) noexcept;

// mkdir with exactly the given mode (set on the new directory itself, never
// through a link); fails when anything exists at the path.
void createDirectory(const std::filesystem::path& path, mode_t mode = 0700);
void createDirectoryAt(int directoryFd, const std::string& name, mode_t mode = 0700);

// Creates every missing folder of the path with exactly the given mode;
// folders already there are fine (also when reached through a link), an
// item that is not a folder fails with ENOTDIR.
void createDirectories(const std::filesystem::path& path, mode_t mode = 0700);

// The names in an open directory, without "." and "..", in no set order.
std::vector<std::string> directoryNames(int directoryFd);

// Removes an item and, for a directory, everything below it; links are removed, never followed.
void removeTree(const std::filesystem::path& path) noexcept;

// fsync of a directory, so a rename inside it is durable.
void syncDirectory(const std::filesystem::path& path, const FileCalls& calls = {});
// fsync of a regular file, opened without following a link.
void syncFile(const std::filesystem::path& path, const FileCalls& calls = {});

// Puts a complete staging directory in place so that it survives a power
// loss: flushes the directory (its files must be flushed already), moves it
// to `destination` without replacing anything, then flushes the parent. A
// failure of that last flush is ignored: the directory is in place and
// complete, only its durability is unconfirmed.
void moveDirectoryIntoPlace(const std::filesystem::path& staging, const std::filesystem::path& destination,
                            const FileCalls& calls = {});

// Birth time when the file system keeps it, otherwise the modification time,
// otherwise the earliest time there is.
std::chrono::system_clock::time_point creationTime(const std::filesystem::path& path);
std::chrono::system_clock::time_point creationTimeOf(int fd);

// The type and creation time of an item itself, read in one call without
// opening it (so an unreadable file is described too); a link is reported as
// a link. A missing item fails with ENOENT.
struct ItemAttributes {
    ItemType type = ItemType::missing;
    std::chrono::system_clock::time_point createdAt;
};
ItemAttributes attributesNoFollowAt(int directoryFd, const std::string& name);

// A fresh unique name part for temporary and staging items.
std::string uniqueToken();

} // namespace zelvor
