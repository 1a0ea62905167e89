/*
 * Pictures generated from their arguments alone go into an encoder, its completions are gathered
 * in a CompletionLog, and the samples taken from that log are decoded again to learn what the
 * stream really contains. The log is guarded by a mutex, so completions may arrive on another
 * thread while a test waits for a given count. It has to outlive the callbacks it hands out.
 * Failed frames and decoder errors surface as exceptions, which end the calling test.
 */
#pragma once
// Synthetic NV12 pictures, a completion collector and a reference decoder for
// the encoder tests.
#include "ZelvorPlatform/Media/FFmpegSupport.hpp"
#include "ZelvorPlatform/Media/VideoEncoderSession.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <vector>

namespace zelvor::testing {

// A desktop-like picture that moves with `index`: a gradient, a sliding window
// and rows of "text" blocks that scroll.
inline std::shared_ptr<VideoFrame> movingPicture(int width, int height, int index, VideoColour colour = {}) {
    auto frame = VideoFrame::allocate(width, height, colour);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = frame->lumaPlane + static_cast<std::ptrdiff_t>(y) * frame->lumaStride;
        for (int x = 0; x < width; ++x) {
            // The gradient runs from 40 to at most 218, so it fits a byte and stays below the
            // window's 220.
            int value = 40 + (x * 120) / width + (y * 60) / height;
            // The left edge is ((index * 7) % width) / 2. For width 640 and index 100 that is 700
            // % 640 = 60, halved to 30, and the window covers columns 30 to 242. The edge stays in
            // the left half and the window is a third wide, so it does not leave the picture.
            const bool inWindow = x >= (index * 7) % width / 2 && x < (index * 7) % width / 2 + width / 3 &&
                                  y >= height / 4 && y < height * 3 / 4;
            if (inWindow) value = 220;
            const int textRow = (y + index * 3) / 12;
            // Each text row is 12 lines high with 8 of them painted, and scrolls up 3 lines per
            // index. Across, cells of 6 pixels repeat in groups of nine, five dark and four light;
            // textRow * 5 shifts the pattern from row to row.
            if (inWindow && (y + index * 3) % 12 < 8 && ((x / 6 + textRow * 5) % 9) < 5) value = 30;
            row[x] = static_cast<std::uint8_t>(value);
        }
    }
    for (int y = 0; y < height / 2; ++y) {
        std::uint8_t* row = frame->chromaPlane + static_cast<std::ptrdiff_t>(y) * frame->chromaStride;
        for (int x = 0; x < width / 2; ++x) {
            // The two chroma bytes of a pixel pair lie side by side. They range over 96 to 159 and
            // 104 to 151, so neither needs clamping.
            row[2 * x] = static_cast<std::uint8_t>(128 + ((x + index) % 64) - 32);
            row[2 * x + 1] = static_cast<std::uint8_t>(128 + ((y + 2 * index) % 48) - 24);
        }
    }
    return frame;
}

// Uniform noise everywhere: as hard to compress as a picture can be.
inline std::shared_ptr<VideoFrame> noisePicture(int width, int height, std::uint32_t seed) {
    auto frame = VideoFrame::allocate(width, height);
    // The standard fixes the sequence of mt19937, so one seed gives the same noise on each run.
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        auto* row = frame->lumaPlane + static_cast<std::ptrdiff_t>(y) * frame->lumaStride;
        // Four bytes are written per step, so the width has to be a multiple of 4 or the stride
        // must have room for the excess.
        for (int x = 0; x < width; x += 4) {
            const std::uint32_t bits = random();
            std::memcpy(row + x, &bits, 4);
        }
    }
    for (int y = 0; y < height / 2; ++y) {
        auto* row = frame->chromaPlane + static_cast<std::ptrdiff_t>(y) * frame->chromaStride;
        // Here x counts bytes: half as many pixel pairs of two bytes each again make a row of
        // width bytes.
        for (int x = 0; x < width; x += 4) {
            const std::uint32_t bits = random();
            std::memcpy(row + x, &bits, 4);
        }
    }
    return frame;
}

// Keeps every completion in arrival order.
class CompletionLog {
public:
    // The returned callback keeps a pointer to this log. The tag tells later which frame an output
    // belongs to, since arrival order may differ from the order of submission.
    VideoEncodeCompletion completion(int tag) {
        return [this, tag](VideoEncoderOutput output) {
            std::lock_guard lock(mutex_);
            entries_.push_back(Entry{tag, std::move(output)});
            changed_.notify_all();
        };
    }

    struct Entry {
        int tag;
        VideoEncoderOutput output;
    };

    // Returns a copy, so callers can go through it without holding the lock while more completions
    // arrive.
    std::vector<Entry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }
    // Waits for a synchronisation point, not for time: the generous bound only
    // keeps a broken encoder from hanging the suite.
    bool waitForCount(std::size_t count) const {
        std::unique_lock lock(mutex_);
        // The condition is tested before sleeping, so completions that came earlier count too. The
        // result is false if the time runs out first.
        return changed_.wait_for(lock, std::chrono::seconds(120), [&] { return entries_.size() >= count; });
    }
    std::vector<std::shared_ptr<const VideoSampleBuffer>> samples() const {
        std::vector<std::shared_ptr<const VideoSampleBuffer>> out;
        for (const Entry& entry : entries()) {
            // The first failed frame throws, so the returned list has one sample for each
            // completion.
            if (!entry.output.succeeded()) throw std::runtime_error("a frame failed: " + entry.output.status->message);
            out.push_back(entry.output.sample);
        }
        return out;
    }

private:
    mutable std::mutex mutex_;
    // Mutable like the mutex, because the const readers lock and wait.
    mutable std::condition_variable changed_;
    std::vector<Entry> entries_;
};

// Size and colour are those of the last decoded frame; without any frame they keep these defaults.
struct DecodeResult {
    int frames = 0;
    int width = 0;
    int height = 0;
    int profile = 0;
    AVColorSpace colourSpace = AVCOL_SPC_UNSPECIFIED;
    AVColorRange colourRange = AVCOL_RANGE_UNSPECIFIED;
};

// Decodes AVCC samples with libavcodec's h264 decoder, given the avcC record as
// extradata; any bitstream error throws.
inline DecodeResult decodeSamples(const std::vector<std::uint8_t>& avcC,
                                  const std::vector<std::shared_ptr<const VideoSampleBuffer>>& samples) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    CodecContextPtr context = allocateCodecContext(codec);
    // The codec context frees this buffer itself, so it must come from FFmpeg's allocator. The
    // zeroed padding is required because the bitstream readers may read past the end of the data.
    context->extradata = static_cast<std::uint8_t*>(av_mallocz(avcC.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(context->extradata, avcC.data(), avcC.size());
    context->extradata_size = static_cast<int>(avcC.size());
    // Makes the decoder report damage as an error, where it would otherwise conceal it and still
    // deliver a picture.
    context->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK | AV_EF_BITSTREAM;
    context->thread_count = 1;
    checkAv(avcodec_open2(context.get(), codec, nullptr), "test", "opening the h264 decoder");

    DecodeResult result;
    FramePtr frame = allocateFrame();
    auto drain = [&] {
        for (;;) {
            const int status = avcodec_receive_frame(context.get(), frame.get());
            // EAGAIN means the decoder wants another packet, and EOF that it is fully flushed.
            // Both end the loop normally.
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
            checkAv(status, "test", "decoding");
            ++result.frames;
            result.width = frame->width;
            result.height = frame->height;
            result.colourSpace = frame->colorspace;
            result.colourRange = frame->color_range;
            av_frame_unref(frame.get());
        }
    };
    for (const auto& sample : samples) {
        PacketPtr packet = allocatePacket();
        checkAv(av_new_packet(packet.get(), static_cast<int>(sample->data.size())), "test", "packet");
        std::memcpy(packet->data, sample->data.data(), sample->data.size());
        packet->pts = sample->presentationTime.converted(600000).value;
        if (sample->isKeyframe) packet->flags |= AV_PKT_FLAG_KEY;
        checkAv(avcodec_send_packet(context.get(), packet.get()), "test", "sending a packet");
        // Frames are taken out after each packet; if they piled up, the decoder would answer the
        // next one with EAGAIN, which checkAv treats as a failure.
        drain();
    }
    // A null packet starts the flush, which releases frames the decoder still holds back for
    // reordering. Without it the count could fall short.
    checkAv(avcodec_send_packet(context.get(), nullptr), "test", "flushing");
    drain();
    // Read after decoding, once the decoder has filled in the profile from the stream.
    result.profile = context->profile;
    return result;
}

} // namespace zelvor::testing
