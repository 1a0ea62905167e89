/*
 * Checks that a VideoFramePool lends frames from a bounded set of buffers and gets each buffer
 * back when the last reference to its frame goes. The tests recognise a buffer by the address of
 * its luma plane, since a frame taken later may be a new object around the same memory. They cover
 * reuse, exhaustion, layout, release on other threads and frames that outlive the pool.
 */
#include "ZelvorPlatform/Media/VideoFramePool.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zelvor {
namespace {

TEST(VideoFramePool, AReleasedBufferIsLentAgainInsteadOfANewOne) {
    VideoFramePool pool(64, 32, 3);
    const std::uint8_t* first = nullptr;
    {
        auto frame = pool.take();
        ASSERT_TRUE(frame);
        first = frame->lumaPlane;
    }
    // Each frame is released at the end of its turn, so ten takes in a row need only the one
    // buffer. The pool could hold three, but a second is not made while a free one exists.
    for (int i = 0; i < 10; ++i) {
        auto frame = pool.take();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->lumaPlane, first);
    }
    EXPECT_EQ(pool.bufferCount(), 1u);
    EXPECT_EQ(pool.lentCount(), 0u);
}

TEST(VideoFramePool, LendsAtMostItsCapacityAndAnswersNothingWhileEveryBufferIsHeld) {
    VideoFramePool pool(64, 32, 3);
    std::vector<std::shared_ptr<VideoFrame>> held;
    for (int i = 0; i < 3; ++i) held.push_back(pool.take());
    std::set<const std::uint8_t*> buffers;
    for (const auto& frame : held) {
        ASSERT_TRUE(frame);
        buffers.insert(frame->lumaPlane);
    }
    EXPECT_EQ(buffers.size(), 3u) << "three held frames share no buffer";
    EXPECT_TRUE(pool.exhausted());
    EXPECT_EQ(pool.take(), nullptr);
    EXPECT_EQ(pool.bufferCount(), 3u);

    // The middle frame is released while its neighbours stay held, so its buffer is the only one
    // the full pool can lend next.
    const std::uint8_t* released = held[1]->lumaPlane;
    held.erase(held.begin() + 1);
    EXPECT_FALSE(pool.exhausted());
    auto again = pool.take();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->lumaPlane, released);
    EXPECT_EQ(pool.bufferCount(), 3u);
}

TEST(VideoFramePool, FramesHaveTheLayoutOfAnAllocatedFrame) {
    VideoFramePool pool(100, 50, 1, VideoColour{ColourMatrix::bt709, ColourRange::full});
    const auto frame = pool.take();
    const auto allocated = VideoFrame::allocate(100, 50);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->hasValidLayout());
    EXPECT_EQ(frame->width, 100);
    EXPECT_EQ(frame->height, 50);
    EXPECT_EQ(frame->lumaStride, allocated->lumaStride);
    EXPECT_EQ(frame->chromaStride, allocated->chromaStride);
    EXPECT_EQ(frame->chromaPlane, frame->lumaPlane + frame->lumaSize());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(frame->lumaPlane) % VideoFrame::kBufferAlignment, 0u);
    EXPECT_EQ(frame->colour, (VideoColour{ColourMatrix::bt709, ColourRange::full}));
    // The first luma byte and the last chroma byte are the two ends of the picture, so both planes
    // are sampled.
    EXPECT_EQ(frame->lumaPlane[0], 0) << "a new buffer starts zeroed";
    EXPECT_EQ(frame->chromaPlane[frame->chromaSize() - 1], 0);
}

TEST(VideoFramePool, AFrameThatOutlivesItsPoolKeepsItsPictureAndIsFreedLater) {
    std::shared_ptr<VideoFrame> survivor;
    {
        VideoFramePool pool(64, 32, 2);
        survivor = pool.take();
        ASSERT_TRUE(survivor);
        survivor->lumaPlane[0] = 200;
        survivor->chromaPlane[survivor->chromaSize() - 1] = 77;
    }
    // Under the sanitizers a write or read of freed memory, or a leak, fails here.
    EXPECT_EQ(survivor->lumaPlane[0], 200);
    EXPECT_EQ(survivor->chromaPlane[survivor->chromaSize() - 1], 77);
    survivor->lumaPlane[1] = 1;
    // The pool is gone by now, so this last reference has no pool to return the buffer to and must
    // free it.
    survivor.reset();
}

TEST(VideoFramePool, FramesReleasedOnOtherThreadsComeBack) {
    VideoFramePool pool(64, 32, 4);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::thread> holders;
        for (int i = 0; i < 4; ++i) {
            auto frame = pool.take();
            ASSERT_TRUE(frame) << "round " << round;
            // The frame is moved into the thread, which makes the thread's reference the last one
            // and the release happen there. The lambda is mutable because reset changes its
            // captured pointer.
            holders.emplace_back([frame = std::move(frame)]() mutable { frame.reset(); });
        }
        // Joining ends the round with every frame released, so the next round's four takes cannot
        // find the pool exhausted.
        for (auto& holder : holders) holder.join();
    }
    // A holder may let go before the next take, so fewer may have been needed.
    EXPECT_LE(pool.bufferCount(), 4u);
    EXPECT_EQ(pool.lentCount(), 0u);
}

TEST(VideoFramePool, RefusesAnUnusableSizeOrNoBuffers) {
    // Each call spoils one argument of a usable set: an odd width, a width of zero, a capacity of
    // zero.
    EXPECT_THROW(VideoFramePool(63, 32, 2), std::invalid_argument);
    EXPECT_THROW(VideoFramePool(0, 32, 2), std::invalid_argument);
    EXPECT_THROW(VideoFramePool(64, 32, 0), std::invalid_argument);
}

} // namespace
} // namespace zelvor
