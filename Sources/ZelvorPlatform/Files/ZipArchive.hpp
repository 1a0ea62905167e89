#pragma once
#include <filesystem>
#include <functional>
#include <string_view>

namespace zelvor {

// Zip archives written through libzip.
class ZipArchive {
public:
    ZipArchive() = delete;

    // Domain of the failures libzip reports.
    static constexpr const char* kErrorDomain = "libzip";

    enum class Method { store, deflate };
    // The method of one file, by its path below the packed folder ("a/b.png").
    using MethodChooser = std::function<Method(std::string_view relativePath)>;

    // Packs `folder` into a new archive at `archive`, the folder itself as
    // the archive's one top entry ("Name/", "Name/file", …), names in sorted
    // order. The folder is walked without following links: a link, a FIFO or
    // a device inside it fails the packing instead of being followed or left
    // out. Entries carry Unix modes, folders 0700 and files 0600, whatever
    // they have on disk, and so does the archive file. The archive never
    // replaces anything (EEXIST) and appears only complete: a failure leaves
    // nothing at `archive`. Failures are PlatformErrors (libzip's or POSIX).
    static void packFolder(const std::filesystem::path& folder, const std::filesystem::path& archive,
                           const MethodChooser& methodFor);
};

} // namespace zelvor
