#pragma once
#include "ZelvorPlatform/Updates/UpdateFeed.hpp"
#include "ZelvorPlatform/Updates/UpdateSignature.hpp"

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

    // Unpacks a verified archive into the empty folder `destination`, with
    // libarchive's secure extraction (no absolute path, no "..", nothing
    // written through a link) and, before each item is written, these checks
    // of our own: only folders, regular files and links; no link whose
    // target is absolute or climbs out of the folder; set-id bits and write
    // bits for group and others are dropped. archiveUnsafe for a refused item,
    // archiveUnreadable for an archive libarchive cannot read. What was
    // written before a refusal stays for the caller to remove.
    static void unpack(int fd, const std::filesystem::path& destination);
};

} // namespace zelvor
