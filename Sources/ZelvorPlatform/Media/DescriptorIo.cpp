#include "ZelvorPlatform/Media/DescriptorIo.hpp"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvor {

namespace {
constexpr int kBufferSize = 64 * 1024;
// Written bytes are handed to the disk in steps of this size while writing
// goes on, so that the flush at the end finds little left to write.
constexpr std::int64_t kWritebackStep = 4 * 1024 * 1024;
} // namespace

AvioContextPtr DescriptorIo::makeWriter() { return makeContext(true); }

AvioContextPtr DescriptorIo::makeReader() { return makeContext(false); }

AvioContextPtr DescriptorIo::makeContext(bool writable) {
    Cursor* cursor = nullptr;
    {
        std::lock_guard lock(mutex_);
        cursor = &cursors_.emplace_back(Cursor{this, 0, 0});
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (!buffer) throw std::bad_alloc();
    AVIOContext* context = avio_alloc_context(buffer, kBufferSize, writable ? 1 : 0, cursor,
                                              writable ? nullptr : &DescriptorIo::readPacket,
                                              writable ? &DescriptorIo::writePacket : nullptr, &DescriptorIo::seek);
    if (!context) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    // Large writes (a movie's samples) go to the file as they are, not copied into the buffer first.
    if (writable) context->direct = 1;
    return AvioContextPtr(context);
}

int DescriptorIo::readPacket(void* opaque, std::uint8_t* buffer, int size) {
    auto* cursor = static_cast<Cursor*>(opaque);
    if (cursor->io->isAborted()) return AVERROR_EXIT;
    for (;;) {
        const ssize_t n = ::pread(cursor->io->fd_, buffer, static_cast<std::size_t>(size), cursor->offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AVERROR(errno);
        if (n == 0) return AVERROR_EOF;
        cursor->offset += n;
        return static_cast<int>(n);
    }
}

int DescriptorIo::writePacket(void* opaque, std::uint8_t* buffer, int size) {
    auto* cursor = static_cast<Cursor*>(opaque);
    int written = 0;
    while (written < size) {
        if (cursor->io->isAborted()) return AVERROR_EXIT;
        const ssize_t n = ::pwrite(cursor->io->fd_, buffer + written, static_cast<std::size_t>(size - written),
                                   cursor->offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AVERROR(errno);
        cursor->offset += n;
        written += static_cast<int>(n);
    }
    cursor->io->startWriteback(*cursor);
    return written;
}

void DescriptorIo::startWriteback(Cursor& cursor) {
    if (cursor.offset < cursor.writebackFrom + kWritebackStep) {
        // A seek back (to fill in a header) starts the next step from there.
        if (cursor.offset < cursor.writebackFrom) cursor.writebackFrom = cursor.offset;
        return;
    }
    // Only starts the writing; failures show at the final flush.
    ::sync_file_range(fd_, cursor.writebackFrom, cursor.offset - cursor.writebackFrom, SYNC_FILE_RANGE_WRITE);
    cursor.writebackFrom = cursor.offset;
}

std::int64_t DescriptorIo::seek(void* opaque, std::int64_t offset, int whence) {
    auto* cursor = static_cast<Cursor*>(opaque);
    if (cursor->io->isAborted()) return AVERROR_EXIT;
    struct ::stat st {};
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        if (::fstat(cursor->io->fd_, &st) != 0) return AVERROR(errno);
        return st.st_size;
    case SEEK_SET:
        break;
    case SEEK_CUR:
        offset += cursor->offset;
        break;
    case SEEK_END:
        if (::fstat(cursor->io->fd_, &st) != 0) return AVERROR(errno);
        offset += st.st_size;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (offset < 0) return AVERROR(EINVAL);
    cursor->offset = offset;
    return offset;
}

} // namespace zelvor
