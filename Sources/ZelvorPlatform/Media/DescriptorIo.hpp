#pragma once
#include "ZelvorPlatform/Media/FFmpegSupport.hpp"

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>

namespace zelvor {

// AVIO contexts over one file descriptor that we opened ourselves, so that
// libavformat never opens a path (and so never follows a link, truncates or
// replaces a file). Each context keeps its own offset and uses pread/pwrite,
// so a reader and a writer over the same file do not disturb each other. A
// writer hands what it has written to the disk every few MiB, without
// waiting, so that a final fsync has little left to do.
class DescriptorIo {
public:
    // The descriptor is not taken; it must stay open while a context is used.
    explicit DescriptorIo(int fd) : fd_(fd) {}
    DescriptorIo(const DescriptorIo&) = delete;
    DescriptorIo& operator=(const DescriptorIo&) = delete;

    // A seekable context that writes; the descriptor needs write access.
    AvioContextPtr makeWriter();
    // A seekable context that reads; the descriptor needs read access.
    AvioContextPtr makeReader();

    // From any thread: every read, write or seek that starts afterwards fails
    // with AVERROR_EXIT, so a muxer in the middle of its work gives up at its
    // next call.
    void abort() noexcept { aborted_.store(true, std::memory_order_release); }
    bool isAborted() const noexcept { return aborted_.load(std::memory_order_acquire); }

private:
    struct Cursor {
        DescriptorIo* io;
        std::int64_t offset = 0;
        // Where the written bytes not yet handed to the disk begin.
        std::int64_t writebackFrom = 0;
    };

    AvioContextPtr makeContext(bool writable);
    static int readPacket(void* opaque, std::uint8_t* buffer, int size);
    static int writePacket(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence);
    void startWriteback(Cursor& cursor);

    int fd_;
    std::atomic<bool> aborted_{false};
    std::mutex mutex_;
    // Cursors live as long as this object, so a context never outlives its opaque.
    std::list<Cursor> cursors_;
};

} // namespace zelvor
