/*
 * Reads files within size limits and creates new ones, checking the opened descriptor rather than
 * the path, so that replacing the item later does not change what was checked. openGuarded()
 * starts each guarded read: readGuarded() builds on it, and copyIntoNewFile() takes the file it
 * returns. Sizes are tested again as the bytes arrive, because a file can change after it was
 * opened. New files are flushed to disk before the call returns.
 */
#include "ZelvorReportInput/ReportInputFiles.hpp"

#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/Files/Sha256.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>
#include <unistd.h>
#include <vector>

namespace zelvor::reportinput {

namespace {

constexpr std::size_t kChunkBytes = 1'048'576;

bool isRegularWithin(const struct ::stat& st, std::int64_t minimum, std::int64_t maximum) {
    return S_ISREG(st.st_mode) && st.st_size >= minimum && st.st_size <= maximum;
}

// Why an open failed: the item is there but is no regular file (the check
// fails), or the metadata itself cannot be read (that error passes through).
[[noreturn]] void explainOpenFailure(const std::filesystem::path& path, const PlatformError& openError,
                                     CaptureReviewError::Kind failure) {
    struct ::stat st {};
    // lstat describes the item itself, so a link that made the open fail is seen as a link, not as
    // its target.
    if (::lstat(path.c_str(), &st) != 0) throw posixError(errno, "lstat " + path.string());
    if (!S_ISREG(st.st_mode)) throw CaptureReviewError(failure);
    // A regular file that could not be opened, for example for lack of permission, keeps its own
    // error.
    throw openError;
}

} // namespace

GuardedFile openGuarded(const std::filesystem::path& path, std::int64_t minimum, std::int64_t maximum,
                        CaptureReviewError::Kind failure) {
    // A system call would end the path at the NUL and reach a different item.
    if (hasNulByte(path.native())) throw CaptureReviewError(failure);
    GuardedFile file;
    try {
        // Non-blocking, so a FIFO put in place of the file cannot stall the open.
        file.fd = openNoFollow(path, O_RDONLY | O_NONBLOCK);
    } catch (const PlatformError& error) {
        explainOpenFailure(path, error, failure);
    }
    const struct ::stat st = statOf(file.fd.get());
    if (!isRegularWithin(st, minimum, maximum)) throw CaptureReviewError(failure);
    file.size = st.st_size;
    return file;
}

std::string readGuarded(const std::filesystem::path& path, std::int64_t minimum, std::int64_t maximum,
                        CaptureReviewError::Kind failure) {
    GuardedFile file = openGuarded(path, minimum, maximum, failure);
    std::string bytes;
    try {
        bytes = readAll(file.fd.get(), static_cast<std::size_t>(maximum));
    } catch (const PlatformError& error) {
        if (error.info().code == EFBIG) throw CaptureReviewError(failure);
        throw;
    }
    // Catches a file cut short after openGuarded() measured it: 10 bytes at opening, none read,
    // minimum 1.
    if (static_cast<std::int64_t>(bytes.size()) < minimum) throw CaptureReviewError(failure);
    return bytes;
}

// ICU runs without a destination buffer and just counts. The two bytes of "é" give 1; the four
// bytes of an emoji such as U+1F600 give 2, a surrogate pair.
std::optional<std::int64_t> utf16Length(std::string_view utf8) {
    if (utf8.empty()) return 0;
    // ICU takes lengths as 32-bit integers; a larger size would not survive the cast below.
    if (utf8.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, utf8.data(), static_cast<int32_t>(utf8.size()), &status);
    // Preflighting reports the length as a buffer overflow; ill-formed text is an error of its own.
    if (status != U_BUFFER_OVERFLOW_ERROR && status != U_STRING_NOT_TERMINATED_WARNING && U_FAILURE(status))
        return std::nullopt;
    return length;
}

std::string sha256Hex(std::string_view bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.finishHex();
}

namespace {

// O_EXCL makes an existing item an error, even a dangling link; the mode grants access to the
// owner alone.
UniqueFd createNewFile(const std::filesystem::path& path) {
    return openNoFollow(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
}

void flush(int fd, const std::filesystem::path& path) {
    if (::fsync(fd) != 0) throw posixError(errno, "fsync " + path.string());
}

} // namespace

void writeNewFile(const std::filesystem::path& path, std::string_view bytes) {
    UniqueFd fd = createNewFile(path);
    writeAll(fd.get(), bytes);
    flush(fd.get(), path);
}

void copyIntoNewFile(GuardedFile& source, const std::filesystem::path& destination, std::int64_t maximum,
                     CaptureReviewError::Kind failure, const IsCancelled& isCancelled) {
    UniqueFd out = createNewFile(destination);
    std::vector<char> buffer(kChunkBytes);
    std::int64_t copied = 0;
    for (;;) {
        throwIfCancelled(isCancelled);
        const ssize_t n = ::read(source.fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw posixError(errno, "read");
        }
        if (n == 0) break;
        copied += n;
        // Counted before writing, so the destination stays within the maximum even if the source
        // grows. A throw leaves the partial destination in place.
        if (copied > maximum) throw CaptureReviewError(failure);
        writeAll(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    flush(out.get(), destination);
}

} // namespace zelvor::reportinput
