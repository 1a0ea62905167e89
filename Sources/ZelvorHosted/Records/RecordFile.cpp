#include "ZelvorHosted/Records/RecordFile.hpp"

#include "ZelvorHosted/Requests/HostedServiceError.hpp"
#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace zelvor::hostedrecords {

namespace fs = std::filesystem;

namespace {
// A record holds what the service once answered; one that fails its checks is such an answer.
[[noreturn]] void invalidRecord() { throw HostedServiceError(HostedServiceError::Kind::invalidResponse); }
} // namespace

std::optional<std::string> readRecordFile(const fs::path& directory, std::string_view name, std::size_t cap) {
    UniqueFd fd;
    try {
        // Non-blocking, so a FIFO put in a record's place cannot hold the reader.
        fd = openNoFollow(directory / name, O_RDONLY | O_NONBLOCK);
    } catch (const PlatformError& error) {
        if (error.info().code == ENOENT) return std::nullopt;
        if (error.info().code == ELOOP) invalidRecord();
        throw;
    }
    const struct ::stat st = statOf(fd.get());
    if (!S_ISREG(st.st_mode) || st.st_size < 0 || static_cast<std::size_t>(st.st_size) > cap)
        invalidRecord();
    try {
        return readAll(fd.get(), cap);
    } catch (const PlatformError& error) {
        if (error.info().code == EFBIG) invalidRecord();
        throw;
    }
}

} // namespace zelvor::hostedrecords
