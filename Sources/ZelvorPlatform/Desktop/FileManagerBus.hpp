#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelvor {

// The file manager's org.freedesktop.FileManager1 interface on the session
// bus, with GIO's default handler of a folder as the fallback. The calls
// block until the file manager (started by the bus when it is not running)
// answers, so callers make them off the main executor.
class FileManagerBus {
public:
    static constexpr const char* kService = "org.freedesktop.FileManager1";
    static constexpr const char* kObjectPath = "/org/freedesktop/FileManager1";
    static constexpr const char* kInterface = "org.freedesktop.FileManager1";
    // Starting a file manager can take a while.
    static constexpr std::uint64_t kCallTimeoutMicroseconds = 10'000'000;

    // The file URI of an absolute path, every byte outside the URI's unreserved
    // set percent-encoded (a space, "#", "%", a line feed, UTF-8). Throws
    // PlatformError for a relative path or one holding a NUL byte.
    static std::string fileUri(const std::filesystem::path& path);

    // ShowItems: the files selected in their folders; when the bus or the file
    // manager refuses, the first file's folder is opened by its default
    // handler instead. Throws PlatformError when neither worked.
    static void showItems(const std::vector<std::filesystem::path>& files,
                          const std::optional<std::string>& busAddress = std::nullopt);
    // ShowFolders, with the folder's default handler as the fallback.
    static void showFolder(const std::filesystem::path& folder,
                           const std::optional<std::string>& busAddress = std::nullopt);

    // The bus call alone; false (and the bus's error in `failure`) when it did not succeed.
    static bool call(const char* method, const std::vector<std::string>& uris, const std::optional<std::string>& busAddress,
                     std::string* failure = nullptr);
};

} // namespace zelvor
