/*
 * Reads a whole zip into plain values: readZip copies each entry's name, compression method, mode
 * and bytes out of the archive, and namesOf reduces that list to names in the same order. The
 * results own their data, so they outlive the libzip handle.
 */
#pragma once
// An archive read back through libzip, entry by entry, for the tests that
// check what a package holds.

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelvor::test {

struct ZipEntry {
    std::string name;
    bool stored = false; // not compressed
    bool deflated = false;
    std::uint32_t unixMode = 0; // type and permission bits
    std::string content;
};

inline std::vector<ZipEntry> readZip(const std::filesystem::path& archive) {
    int code = 0;
    // The consistency check makes opening fail, and so throw, when the archive's headers disagree
    // with each other.
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!zip) throw std::runtime_error("libzip cannot open " + archive.string() + ": error " + std::to_string(code));
    std::vector<ZipEntry> entries;
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        zip_stat_index(zip, index, 0, &stat);
        ZipEntry entry;
        entry.name = stat.name;
        entry.stored = stat.comp_method == ZIP_CM_STORE;
        entry.deflated = stat.comp_method == ZIP_CM_DEFLATE;
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(zip, index, 0, &system, &attributes);
        // Unix hosts keep the file mode in the upper 16 bits: 0x81A40000 gives 0100644, a regular
        // file. Entries from other systems keep 0.
        if (system == ZIP_OPSYS_UNIX) entry.unixMode = attributes >> 16;
        if (zip_file_t* file = zip_fopen_index(zip, index, 0)) {
            entry.content.resize(stat.size);
            const zip_int64_t read = zip_fread(file, entry.content.data(), stat.size);
            zip_fclose(file);
            // The marker replaces a partly filled buffer, so a content comparison fails visibly.
            if (read != static_cast<zip_int64_t>(stat.size)) entry.content = "<short read>";
        }
        entries.push_back(std::move(entry));
    }
    // Closes the archive without writing anything back.
    zip_discard(zip);
    return entries;
}

inline std::vector<std::string> namesOf(const std::vector<ZipEntry>& entries) {
    std::vector<std::string> names;
    for (const ZipEntry& entry : entries) names.push_back(entry.name);
    return names;
}

} // namespace zelvor::test
