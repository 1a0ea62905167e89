#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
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

// One-step move that fails with EEXIST when the destination exists.
void moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);
void moveNoReplaceAt(int fromDirectoryFd, const std::string& from, int toDirectoryFd, const std::string& to);

// A hard link that fails with EEXIST when anything has the new name; a link
// at the old name is linked itself, never followed.
void linkNoReplaceAt(int fromDirectoryFd, const std::string& from, int toDirectoryFd, const std::string& to);

// Removes one non-directory item, ignoring failure.
void removeFileAt(int directoryFd, const std::string& name) noexcept;

// mkdir with exactly the given mode (set on the new directory itself, never
// through a link); fails when anything exists at the path.
void createDirectory(const std::filesystem::path& path, mode_t mode = 0700);
void createDirectoryAt(int directoryFd, const std::string& name, mode_t mode = 0700);

// The names in an open directory, without "." and "..", in no set order.
std::vector<std::string> directoryNames(int directoryFd);

// Removes an item and, for a directory, everything below it; links are removed, never followed.
void removeTree(const std::filesystem::path& path) noexcept;

// fsync of a directory, so a rename inside it is durable.
void syncDirectory(const std::filesystem::path& path);

// Birth time when the file system keeps it, otherwise the modification time.
std::chrono::system_clock::time_point creationTime(const std::filesystem::path& path);
std::chrono::system_clock::time_point creationTimeOf(int fd);

// A fresh unique name part for temporary and staging items.
std::string uniqueToken();

} // namespace zelvor
