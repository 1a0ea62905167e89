/*
 * Packs a folder tree into a new zip archive, built under a temporary name and moved into place
 * once complete. packFolder opens the folder, and addTree walks it through directory descriptors,
 * handing each item to OpenArchive, which owns the libzip handle. File contents are read only at
 * commit, so the added streams must stay open until then. When a step fails, unwinding discards
 * the open archive first, and the handler then removes the temporary file and rethrows.
 */
#include "ZelvorPlatform/Files/ZipArchive.hpp"

#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <zip.h>

namespace zelvor {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// An archive being written; discarded unless committed.
class OpenArchive {
public:
    // When opening fails there is no handle to ask for an error, only the code, so the static fail
    // builds the exception from that.
    explicit OpenArchive(const fs::path& path) {
        int code = 0;
        archive_ = ::zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
        if (!archive_) fail(code);
    }
    ~OpenArchive() {
        // Drops the pending entries and frees the handle. After a successful commit the pointer is
        // null and nothing happens.
        if (archive_) ::zip_discard(archive_);
    }
    OpenArchive(const OpenArchive&) = delete;
    OpenArchive& operator=(const OpenArchive&) = delete;

    void addFolder(const std::string& entry) {
        const zip_int64_t index = ::zip_dir_add(archive_, entry.c_str(), ZIP_FL_ENC_GUESS);
        if (index < 0) failHere();
        setMode(index, S_IFDIR | kFolderMode);
    }

    // Takes the open file; libzip reads it when the archive is committed.
    void addFile(const std::string& entry, UniqueFd file, ZipArchive::Method method) {
        FILE* stream = ::fdopen(file.get(), "rb");
        if (!stream) throw posixError(errno, "fdopen " + entry);
        // The stream owns the descriptor only once fdopen has succeeded; releasing earlier would
        // leak it on failure, and not releasing would close it twice.
        file.release();
        zip_error_t error;
        ::zip_error_init(&error);
        // Start 0 and length -1 cover the whole file. On success the source takes over the stream;
        // on failure it is still ours to close.
        zip_source_t* source = ::zip_source_filep_create(stream, 0, -1, &error);
        if (!source) {
            ::fclose(stream);
            // Built before the error is released, because libzip owns the text that
            // zip_error_strerror returns.
            const PlatformError failure(ZipArchive::kErrorDomain, ::zip_error_code_zip(&error), ::zip_error_strerror(&error));
            ::zip_error_fini(&error);
            throw failure;
        }
        ::zip_error_fini(&error);
        // The archive takes the source only on success, so the failure branch has to free it.
        const zip_int64_t index = ::zip_file_add(archive_, entry.c_str(), source, ZIP_FL_ENC_GUESS);
        if (index < 0) {
            ::zip_source_free(source);
            failHere();
        }
        const zip_int32_t compression = method == ZipArchive::Method::store ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
        if (::zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), compression, 0) != 0) failHere();
        setMode(index, S_IFREG | kFileMode);
    }

    void commit() {
        // A failed close leaves the archive open. The handle is kept so that failHere can read its
        // error and the destructor can discard it.
        if (::zip_close(archive_) != 0) failHere();
        archive_ = nullptr;
    }

private:
    void setMode(zip_int64_t index, mode_t mode) {
        // Zip keeps the Unix mode in the upper 16 bits of the external attributes: a regular file
        // with 0600 is 0x8180, stored as 0x81800000.
        if (::zip_file_set_external_attributes(archive_, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                               static_cast<zip_uint32_t>(mode) << 16) != 0)
            failHere();
    }

    [[noreturn]] void failHere() {
        zip_error_t* error = ::zip_get_error(archive_);
        throw PlatformError(ZipArchive::kErrorDomain, ::zip_error_code_zip(error), ::zip_error_strerror(error));
    }

    [[noreturn]] static void fail(int code) {
        zip_error_t error;
        ::zip_error_init_with_code(&error, code);
        const PlatformError failure(ZipArchive::kErrorDomain, code, ::zip_error_strerror(&error));
        ::zip_error_fini(&error);
        throw failure;
    }

    zip_t* archive_ = nullptr;
};

// The two prefixes differ by the top folder: packing "Pics" gives the entry "Pics/a/b.png", while
// the method chooser sees "a/b.png".
void addTree(OpenArchive& archive, int folderFd, const std::string& entryPrefix, const std::string& relativePrefix,
             const ZipArchive::MethodChooser& methodFor) {
    std::vector<std::string> names = directoryNames(folderFd);
    // Makes the entry order independent of the order in which the directory lists its names.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string relative = relativePrefix + name;
        switch (itemTypeNoFollowAt(folderFd, name)) {
        case ItemType::directory: {
            UniqueFd child = openNoFollowAt(folderFd, name, O_RDONLY | O_DIRECTORY);
            // Added ahead of its contents, so an empty folder gets an entry as well.
            archive.addFolder(entryPrefix + name + "/");
            addTree(archive, child.get(), entryPrefix + name + "/", relative + "/", methodFor);
            break;
        }
        case ItemType::regular: {
            // Non-blocking, so an item swapped for a FIFO since it was looked at cannot hold the packing.
            UniqueFd file = openNoFollowAt(folderFd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
            // Checks the opened file itself, since the name may have come to mean something else
            // after the type lookup.
            if (!S_ISREG(statOf(file.get()).st_mode)) throw posixError(EINVAL, relative + " is not a regular file");
            archive.addFile(entryPrefix + name, std::move(file), methodFor(relative));
            break;
        }
        case ItemType::missing: throw posixError(ENOENT, relative + " disappeared while it was packed");
        case ItemType::symbolicLink:
        case ItemType::other: throw posixError(EINVAL, relative + " is neither a folder nor a regular file");
        }
    }
}

void setFileMode(const fs::path& path, mode_t mode) {
    UniqueFd fd = openNoFollow(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (::fchmod(fd.get(), mode) != 0) throw posixError(errno, "chmod " + path.string());
}

} // namespace

void ZipArchive::packFolder(const fs::path& folder, const fs::path& archive, const MethodChooser& methodFor) {
    // Refuses early, before any packing work. A file that appears at the target later is still met
    // by moveNoReplace.
    if (itemTypeNoFollow(archive) != ItemType::missing) throw posixError(EEXIST, archive.string());
    UniqueFd folderFd = openNoFollow(folder, O_RDONLY | O_DIRECTORY);
    const std::string top = folder.filename().string() + "/";
    // libzip writes beside its target and renames over it; our own temporary
    // name lets the finished archive be moved in without replacing anything.
    const fs::path temporary = archive.parent_path() / ("." + archive.filename().string() + "." + uniqueToken() + ".tmp");
    try {
        // Declared inside the try block so that its destructor runs before the handler removes the
        // temporary file.
        OpenArchive writing(temporary);
        writing.addFolder(top);
        addTree(writing, folderFd.get(), top, "", methodFor);
        writing.commit();
        // Set before the move, so the archive already has its final mode when it appears under its
        // real name.
        setFileMode(temporary, kFileMode);
        moveNoReplace(temporary, archive);
    } catch (...) {
        removeTree(temporary);
        throw;
    }
}

} // namespace zelvor
