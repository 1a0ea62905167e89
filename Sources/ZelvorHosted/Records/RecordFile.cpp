#include "ZelvorHosted/Records/RecordFile.hpp"

#include "ZelvorHosted/Records/HostedRecordError.hpp"
#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace zelvor::hostedrecords {

namespace fs = std::filesystem;

std::optional<std::string> readRecordFile(const fs::path& directory, std::string_view name, std::size_t cap) {
    UniqueFd fd;
    try {
        // Non-blocking, so a FIFO put in a record's place cannot hold the reader.
        fd = openNoFollow(directory / name, O_RDONLY | O_NONBLOCK);
    } catch (const PlatformError& error) {
        if (error.info().code == ENOENT) return std::nullopt;
        if (error.info().code == ELOOP) throw HostedRecordError();
        throw;
    }
    const struct ::stat st = statOf(fd.get());
    if (!S_ISREG(st.st_mode) || st.st_size < 0 || static_cast<std::size_t>(st.st_size) > cap)
        throw HostedRecordError();
    try {
        return readAll(fd.get(), cap);
    } catch (const PlatformError& error) {
        if (error.info().code == EFBIG) throw HostedRecordError();
        throw;
    }
}

} // namespace zelvor::hostedrecords
