#include "ZelvorPlatform/Media/VideoFramePool.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

namespace zelvor {

namespace {

struct FreeBuffer {
    void operator()(std::uint8_t* memory) const { std::free(memory); }
};
using Buffer = std::unique_ptr<std::uint8_t, FreeBuffer>;

} // namespace

// What the pool and its lent frames share: the free buffers and the counts.
// It outlives the pool while frames are lent; a buffer that comes back after
// the pool closed is freed.
struct VideoFramePool::Shelf {
    std::mutex mutex;
    std::vector<Buffer> free;
    std::size_t made = 0;
    std::size_t lent = 0;
    bool closed = false;

    void giveBack(std::uint8_t* memory) {
        Buffer buffer(memory);
        std::lock_guard lock(mutex);
        --lent;
        if (!closed) free.push_back(std::move(buffer));
    }
};

VideoFramePool::VideoFramePool(int width, int height, std::size_t capacity, VideoColour colour)
    : width_(width), height_(height), capacity_(capacity), colour_(colour), shelf_(std::make_shared<Shelf>()) {
    VideoFrame::layout(width, height, colour); // refuses an unusable size now rather than at the first take
    if (capacity == 0) throw std::invalid_argument("a frame pool needs at least one buffer");
    shelf_->free.reserve(capacity);
}

VideoFramePool::~VideoFramePool() {
    std::lock_guard lock(shelf_->mutex);
    shelf_->closed = true;
    shelf_->free.clear();
}

std::shared_ptr<VideoFrame> VideoFramePool::take() {
    auto frame = std::make_shared<VideoFrame>(VideoFrame::layout(width_, height_, colour_));
    Buffer buffer;
    {
        std::lock_guard lock(shelf_->mutex);
        if (!shelf_->free.empty()) {
            buffer = std::move(shelf_->free.back());
            shelf_->free.pop_back();
        } else if (shelf_->made == capacity_) {
            return nullptr;
        } else {
            ++shelf_->made; // counted before it exists, so the capacity holds whatever happens below
        }
        ++shelf_->lent;
    }
    if (!buffer) {
        const std::size_t bytes = frame->bufferSize();
        buffer.reset(static_cast<std::uint8_t*>(std::aligned_alloc(VideoFrame::kBufferAlignment, bytes)));
        if (!buffer) {
            std::lock_guard lock(shelf_->mutex);
            --shelf_->made;
            --shelf_->lent;
            throw std::bad_alloc();
        }
        std::memset(buffer.get(), 0, bytes);
    }
    frame->placePlanes(buffer.get());
    std::uint8_t* memory = buffer.release();
    frame->storage = std::shared_ptr<void>(memory, [shelf = shelf_](void* p) {
        shelf->giveBack(static_cast<std::uint8_t*>(p));
    });
    return frame;
}

std::size_t VideoFramePool::bufferCount() const {
    std::lock_guard lock(shelf_->mutex);
    return shelf_->made;
}

std::size_t VideoFramePool::lentCount() const {
    std::lock_guard lock(shelf_->mutex);
    return shelf_->lent;
}

bool VideoFramePool::exhausted() const { return lentCount() == capacity_; }

} // namespace zelvor
