#pragma once
#include "ZelvorPlatform/Updates/UpdateFeed.hpp"
#include "ZelvorPlatform/Updates/UpdateSignature.hpp"

#include <cstdint>
#include <filesystem>

namespace zelvor {

// A downloaded update archive: a tar file (gzip, xz or zstd compressed)
// holding the contents of the program's folder at its root.
struct UpdateArchive {
    UpdateArchive() = delete;

    // Checks the archive's bytes (the open file, read from its start) against
    // the item's size and signature before anything else opens it:
    // downloadSizeMismatch or archiveSignatureInvalid.
    static void verify(int fd, const UpdateItem& item, const UpdatePublicKey& key);

    // The most an update may unpack to, unless the caller says otherwise (a build setting).
    static const std::int64_t kMaximumUnpackedBytes;

    // Unpacks a verified archive into the empty folder `destination`, with
    // libarchive's secure extraction (no absolute path, no "..", nothing
    // written through a link) and, before each item is written, these checks
    // of our own: only folders, regular files and links, none of them sparse;
    // no link (symbolic, or hard to a symbolic one) whose target is absolute
    // or climbs out of the folder; set-id bits and write bits for group and
    // others are dropped from every item. archiveUnsafe for a refused item,
    // archiveTooLarge past `maximumBytes` of bodies, archiveUnreadable for an
    // archive libarchive cannot read, installFailed when any write fails (a
    // full disk): nothing counts as unpacked unless every item was written
    // whole. What was written before a failure stays for the caller to remove.
    static void unpack(int fd, const std::filesystem::path& destination,
                       std::int64_t maximumBytes = kMaximumUnpackedBytes);
};

} // namespace zelvor
