/*
 * Drives real H.264 encoder sessions with generated pictures and checks the order, times,
 * keyframes, format and size of what comes back, and the errors for bad input. The usual path is
 * to make a session, pass it frames whose completions are tagged with the frame index, wait, and
 * read the CompletionLog. The wait matters because answers arrive asynchronously: completeFrames
 * returns when the frames before it are answered, and invalidate cancels those still open. Samples
 * are also decoded again in several tests, since a well-formed sample can still be undecodable.
 */
#include "ZelvorPlatform/Media/H264Bitstream.hpp"
#include "ZelvorPlatform/Media/MediaLibraryLog.hpp"
#include "ZelvorPlatform/Media/VideoEncoderSession.hpp"
#include "ZelvorPlatform/VideoTestSupport.hpp"

#include <atomic>
#include <chrono>
#include <optional>
#include <mutex>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <string>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

using namespace zelvor;
using namespace zelvor::testing;
namespace fs = std::filesystem;

namespace {

// The engine counts 600000 ticks a second, so a frame at this rate lasts exactly 40000 ticks and
// frame times add up without rounding.
constexpr int kFps = 15;

VideoEncoderSettings settingsFor(int width, int height) {
    // The level is global to libavutil and is not put back, so it outlasts this call.
    av_log_set_level(AV_LOG_ERROR);
    VideoEncoderSettings settings;
    settings.width = width;
    settings.height = height;
    settings.framesPerSecond = kFps;
    // With no such directory there is no hardware node to try, so the session falls to libx264
    // whatever the machine offers. The tests that expect that name and its behaviour rest on this.
    settings.renderNodeDirectory = "/nonexistent-render-nodes";
    return settings;
}

MediaTime frameTime(int index) {
    // The index is widened before the multiplication, so large indices do not overflow an int.
    // Frame 7 starts at 7 * 40000 = 280000 ticks.
    return MediaTime{static_cast<std::int64_t>(index) * (kEngineTimescale / kFps), kEngineTimescale};
}

MediaTime frameDuration() {
    return MediaTime{kEngineTimescale / kFps, kEngineTimescale};
}

// Walks an AVCC sample by hand: lengths add up, no start code, no parameter
// set or delimiter in band. Returns the NAL unit types.
std::vector<int> avccNalTypes(const std::vector<std::uint8_t>& data) {
    std::vector<int> types;
    std::size_t position = 0;
    // Fewer than four bytes left cannot hold a length; the loop ends and the position check below
    // reports the remainder.
    while (position + 4 <= data.size()) {
        // The length is big-endian: 00 00 01 05 is 261. Widening to size_t first keeps the top
        // byte from being shifted into the sign bit of an int.
        const std::size_t length = (std::size_t{data[position]} << 24) | (std::size_t{data[position + 1]} << 16) |
                                   (std::size_t{data[position + 2]} << 8) | data[position + 3];
        position += 4;
        EXPECT_GT(length, 0u);
        EXPECT_LE(length, data.size() - position);
        // The expectations above record a failure but do not stop the walk, so this return keeps
        // it inside the data. The empty list then stops the caller at its own check.
        if (length == 0 || length > data.size() - position) return {};
        const std::uint8_t* nal = data.data() + position;
        // The test on the third byte catches both 00 00 01 and the longer 00 00 00 01.
        EXPECT_FALSE(length >= 3 && nal[0] == 0 && nal[1] == 0 && nal[2] <= 1) << "start code in a sample";
        EXPECT_EQ(nal[0] & 0x80, 0);
        types.push_back(nal[0] & 0x1F);
        position += length;
    }
    EXPECT_EQ(position, data.size()) << "lengths do not add up to the sample";
    return types;
}

} // namespace

struct PictureSize {
    int width;
    int height;
    friend void PrintTo(const PictureSize& size, std::ostream* out) { *out << size.width << "x" << size.height; }
};

class H264EncoderSizes : public ::testing::TestWithParam<PictureSize> {};

TEST_P(H264EncoderSizes, AnswersEveryFrameInOrderWithDecodableAvccSamples) {
    const auto [width, height] = GetParam();
    auto session = makeH264EncoderSession(settingsFor(width, height));
    EXPECT_EQ(session->encoderName(), "libx264");
    // 35 frames reach past two keyframe intervals of 15. Frame 7 lies in the middle of the first,
    // where no keyframe is due by time.
    constexpr int kFrames = 2 * kFps + 5;
    constexpr int kForced = 7;
    CompletionLog log;
    for (int i = 0; i < kFrames; ++i)
        session->encode(movingPicture(width, height, i), frameTime(i), frameDuration(), i == kForced,
                        log.completion(i));
    // Without this barrier the log could still be filling while it is read below.
    session->completeFrames();
    EXPECT_EQ(session->pendingFrameCount(), 0u);

    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(kFrames));
    const auto samples = log.samples();
    // The first sample's description is the reference; the others must point to the same object,
    // so a reader can notice a format change by comparing pointers.
    const auto format = samples.front()->formatDescription;
    ASSERT_TRUE(format);
    int sinceKeyframe = 0;
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].tag, i);
        const auto& sample = samples[i];
        EXPECT_EQ(sample->presentationTime, frameTime(i));
        EXPECT_EQ(sample->presentationTime.timescale, kEngineTimescale);
        EXPECT_EQ(sample->duration, frameDuration());
        EXPECT_EQ(sample->formatDescription, format) << "one shared format description";
        EXPECT_EQ(sample->totalSampleSize(), sample->data.size());
        const std::vector<int> types = avccNalTypes(sample->data);
        ASSERT_FALSE(types.empty());
        bool hasIdr = false;
        for (int type : types) {
            // Parameter sets and delimiters would fail here: the sets belong in avcC, not in the
            // samples.
            EXPECT_TRUE(type == h264::kNalSlice || type == h264::kNalIdrSlice || type == h264::kNalSei) << type;
            hasIdr = hasIdr || type == h264::kNalIdrSlice;
        }
        EXPECT_EQ(sample->isKeyframe, hasIdr);
        // Counts frames since the last keyframe. After a keyframe at 0, frame 14 brings it to 14;
        // if frame 15 is not a keyframe it reaches 15 and fails.
        sinceKeyframe = sample->isKeyframe ? 0 : sinceKeyframe + 1;
        EXPECT_LT(sinceKeyframe, kFps) << "a keyframe at least every " << kFps << " frames";
    }
    EXPECT_TRUE(samples.front()->isKeyframe);
    EXPECT_TRUE(samples[kForced]->isKeyframe) << "forced keyframe";
    // A forced keyframe covers one frame only and must not stick to the next.
    EXPECT_FALSE(samples[kForced + 1]->isKeyframe);

    EXPECT_EQ(format->width, width);
    EXPECT_EQ(format->height, height);
    const auto record = h264::parseAvcDecoderConfigurationRecord(format->avcC);
    EXPECT_EQ(record.nalLengthSize, 4);
    ASSERT_EQ(record.sequenceParameterSets.size(), 1u);
    ASSERT_EQ(record.pictureParameterSets.size(), 1u);
    const auto& sps = record.sequenceParameterSets.front();
    EXPECT_EQ(h264::nalUnitType(sps), h264::kNalSequenceParameterSet);
    EXPECT_EQ(h264::nalUnitType(record.pictureParameterSets.front()), h264::kNalPictureParameterSet);
    EXPECT_EQ(record.profileIdc, 100) << "High profile";
    // The record repeats bytes 1 to 3 of the SPS. A decoder may read either place, so the two must
    // agree.
    EXPECT_EQ(record.profileIdc, sps[1]);
    EXPECT_EQ(record.profileCompatibility, sps[2]);
    EXPECT_EQ(record.levelIdc, sps[3]);
    EXPECT_EQ(record.chromaFormatIdc, 1);

    // The slices only decode against the parameter sets they were coded with.
    const DecodeResult decoded = decodeSamples(format->avcC, samples);
    EXPECT_EQ(decoded.frames, kFrames);
    EXPECT_EQ(decoded.width, width);
    EXPECT_EQ(decoded.height, height);
    EXPECT_EQ(decoded.profile, FF_PROFILE_H264_HIGH);
}

// 1080 is not a multiple of 16, so H.264 codes 1088 lines and crops. This size shows that the
// description and the decoder still give 1080.
INSTANTIATE_TEST_SUITE_P(Sizes, H264EncoderSizes, ::testing::Values(PictureSize{320, 240}, PictureSize{1920, 1080}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, hence a
                             // plain x between the numbers.
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

TEST(H264EncoderSession, AnswersFramesWithoutABarrier) {
    auto session = makeH264EncoderSession(settingsFor(320, 240));
    CompletionLog log;
    // completeFrames is not called here: it would flush an encoder that holds frames back, and so
    // hide the delay this test looks for.
    for (int i = 0; i < 5; ++i) session->encode(movingPicture(320, 240, i), frameTime(i), frameDuration(), false, log.completion(i));
    // Nothing is held back: every frame comes out while no one flushes.
    ASSERT_TRUE(log.waitForCount(5));
    EXPECT_EQ(log.samples().size(), 5u);
}

TEST(H264EncoderSession, KeyframeAtLeastEverySecondOfSparseFrames) {
    auto session = makeH264EncoderSession(settingsFor(320, 240));
    CompletionLog log;
    // The same picture each time gives the encoder no scene change to react to, so later keyframes
    // come from the time rule.
    const auto still = movingPicture(320, 240, 0);
    // An idle screen: one frame every 0.4 s, never forced.
    for (int i = 0; i < 8; ++i)
        session->encode(still, MediaTime::fromSeconds(100 + 0.4 * i), frameDuration(), false, log.completion(i));
    session->completeFrames();
    // The rule must go by time and not by frame count: at 15 frames an interval, these eight
    // frames would hold just the first keyframe. 100.4 and 100.8 are less than a second after
    // 100.0, so 101.2 is the next one due.
    std::vector<int> keyframes;
    const auto samples = log.samples();
    for (int i = 0; i < static_cast<int>(samples.size()); ++i)
        if (samples[i]->isKeyframe) keyframes.push_back(i);
    EXPECT_EQ(keyframes, (std::vector<int>{0, 3, 6})); // 100.0, 101.2, 102.4: the first frame a second on
}

// Keyframes every second, some forced between: the encoder takes each
// request without a word, so a long recording leaves nothing on stderr.
TEST(H264EncoderSession, KeyframeRequestsRaiseNoComplaintFromTheEncoder) {
    const auto sink = std::make_shared<MemoryLogSink>();
    // The sink goes in before the session opens and comes out after the inner scope has destroyed
    // it, so messages from opening and closing are caught too.
    setMediaLibraryLogSink(sink);
    {
        auto session = makeH264EncoderSession(settingsFor(320, 240));
        CompletionLog log;
        // 61 frames, so the last one, index 60, is itself a requested keyframe. Requests fall on
        // 0, 15, 30, 45 and 60, and on 22, which is off that grid.
        constexpr int kFrames = 4 * kFps + 1;
        for (int i = 0; i < kFrames; ++i)
            session->encode(movingPicture(320, 240, i), frameTime(i), frameDuration(), i % kFps == 0 || i == 22,
                            log.completion(i));
        session->completeFrames();
        const auto samples = log.samples();
        ASSERT_EQ(samples.size(), static_cast<std::size_t>(kFrames));
        for (int i : {0, kFps, 22, 2 * kFps, 3 * kFps, 4 * kFps})
            EXPECT_TRUE(samples[i]->isKeyframe) << i;
    }
    setMediaLibraryLogSink(nullptr);
    for (const auto& entry : sink->entries())
        ADD_FAILURE() << "the encoder said: " << entry.message;
}

TEST(H264EncoderSession, UsesTheFramesOwnTimesAndKeepsGivenTimesExactly) {
    auto session = makeH264EncoderSession(settingsFor(320, 240));
    CompletionLog log;
    auto frame = movingPicture(320, 240, 0);
    // The overload without times reads these fields, which are in seconds, and converts them:
    // 5000.25 * 600000 = 3000150000 ticks, and 1/15 s becomes 40000.
    frame->presentationTime = 5000.25;
    frame->duration = 1.0 / kFps;
    session->encode(frame, false, log.completion(0));
    // A nanosecond-scale time equal to the previous one still encodes; the sample keeps it.
    const MediaTime nanoseconds{5000250000000, 1000000000};
    session->encode(movingPicture(320, 240, 1), nanoseconds, MediaTime{1, kFps}, false, log.completion(1));
    session->completeFrames();
    const auto samples = log.samples();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0]->presentationTime, (MediaTime{3000150000, kEngineTimescale}));
    EXPECT_EQ(samples[0]->presentationTime.timescale, kEngineTimescale);
    EXPECT_EQ(samples[0]->duration, (MediaTime{40000, kEngineTimescale}));
    // Value and timescale are compared one by one, so a time converted to another scale would fail
    // even if it named the same instant.
    EXPECT_EQ(samples[1]->presentationTime.value, nanoseconds.value);
    EXPECT_EQ(samples[1]->presentationTime.timescale, nanoseconds.timescale);
    EXPECT_EQ(samples[1]->duration, (MediaTime{1, kFps}));
}

TEST(H264EncoderSession, AnswersABadFrameWithAStatusInItsPlace) {
    auto session = makeH264EncoderSession(settingsFor(320, 240));
    CompletionLog log;
    session->encode(movingPicture(320, 240, 0), frameTime(0), frameDuration(), false, log.completion(0));
    // Neither this picture of the wrong size nor the null one after it may throw or end the
    // session; frame 3 must still encode.
    session->encode(movingPicture(640, 480, 1), frameTime(1), frameDuration(), false, log.completion(1));
    session->encode(nullptr, frameTime(2), frameDuration(), false, log.completion(2));
    session->encode(movingPicture(320, 240, 3), frameTime(3), frameDuration(), false, log.completion(3));
    session->completeFrames();
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 4u);
    // A refusal could be known at once and overtake frame 0, which may still be encoding. The tags
    // in order show that it waits its turn.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(entries[i].tag, i);
    EXPECT_TRUE(entries[0].output.succeeded());
    for (int bad : {1, 2}) {
        // An answer carries a status or a sample, not both. The status is asserted first because
        // the next lines dereference it.
        ASSERT_TRUE(entries[bad].output.status);
        EXPECT_EQ(entries[bad].output.status->domain, kEncoderErrorDomain);
        EXPECT_EQ(entries[bad].output.status->code, AVERROR(EINVAL));
        EXPECT_FALSE(entries[bad].output.sample);
    }
    EXPECT_TRUE(entries[3].output.succeeded());
}

TEST(H264EncoderSession, BarrierAnswersFramesAnEncoderHoldsBackAndEncodingGoesOn) {
    auto settings = settingsFor(320, 240);
    settings.zeroLatency = false; // lookahead: x264 keeps frames until flushed
    auto session = makeH264EncoderSession(settings);
    CompletionLog log;
    for (int i = 0; i < 6; ++i) session->encode(movingPicture(320, 240, i), frameTime(i), frameDuration(), false, log.completion(i));
    // Flushing ends the x264 stream, and a drained encoder takes no more frames. Frames 6 to 11
    // therefore need a newly opened one.
    session->completeFrames();
    EXPECT_EQ(log.count(), 6u);
    EXPECT_EQ(session->pendingFrameCount(), 0u);
    for (int i = 6; i < 12; ++i) session->encode(movingPicture(320, 240, i), frameTime(i), frameDuration(), false, log.completion(i));
    session->completeFrames();
    const auto samples = log.samples();
    ASSERT_EQ(samples.size(), 12u);
    EXPECT_TRUE(samples[6]->isKeyframe) << "the reopened encoder starts with a keyframe";
    EXPECT_EQ(samples[6]->formatDescription, samples[0]->formatDescription) << "same parameter sets, same description";
    const auto entries = log.entries();
    for (int i = 0; i < 12; ++i) EXPECT_EQ(entries[i].tag, i);
    // The 12 samples come from two encoders but decode in one pass against the first avcC, so a
    // recording can run on across the barrier.
    EXPECT_EQ(decodeSamples(samples[0]->formatDescription->avcC, samples).frames, 12);
}

TEST(H264EncoderSession, AFlushThatIsNotWaitedForRunsAfterTheFramesItCovers) {
    auto settings = settingsFor(320, 240);
    settings.zeroLatency = false; // lookahead: the flush must drain what x264 holds back
    auto session = makeH264EncoderSession(settings);
    CompletionLog log;
    for (int i = 0; i < 6; ++i) session->encode(movingPicture(320, 240, i), frameTime(i), frameDuration(), false, log.completion(i));
    // Guards answeredAtFlush, which the callback may write on another thread while this one waits
    // for it.
    std::mutex mutex;
    std::condition_variable flushed;
    std::optional<std::size_t> answeredAtFlush;
    session->completeFrames([&] {
        std::lock_guard lock(mutex);
        // The count is taken inside the callback. Read after the wait, it could include
        // completions that came later, and would prove nothing about the order.
        answeredAtFlush = log.count();
        flushed.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        // The predicate covers a callback that ran before the wait began, so its notification is
        // not lost. The time limit turns a hang into a failure.
        ASSERT_TRUE(flushed.wait_for(lock, std::chrono::seconds(120), [&] { return answeredAtFlush.has_value(); }));
    }
    EXPECT_EQ(*answeredAtFlush, 6u) << "the callback follows the last completion it covers";

    // Nothing outstanding: the callback runs at once, on the calling thread.
    bool atOnce = false;
    // A plain bool is enough, as the callback has run on this thread before completeFrames
    // returns.
    session->completeFrames([&] { atOnce = true; });
    EXPECT_TRUE(atOnce);

    // An ended session has nothing left to answer.
    std::atomic<bool> afterEnd{false};
    for (int i = 6; i < 9; ++i) session->encode(movingPicture(320, 240, i), frameTime(i), frameDuration(), false, log.completion(i));
    // Frames still open are answered as cancelled before this returns, so the flush after it finds
    // nothing to wait for.
    session->invalidate();
    session->completeFrames([&] { afterEnd = true; });
    EXPECT_TRUE(afterEnd.load());
}

TEST(H264EncoderSession, InvalidateAnswersPendingFramesAsCancelledAndThenNothing) {
    // Large pictures take long enough that some frames will probably still be waiting at
    // invalidate. The test takes any split between encoded and cancelled, even one with none
    // cancelled.
    auto session = makeH264EncoderSession(settingsFor(1920, 1080));
    CompletionLog log;
    constexpr int kFrames = 12;
    for (int i = 0; i < kFrames; ++i)
        session->encode(movingPicture(1920, 1080, i), frameTime(i), frameDuration(), false, log.completion(i));
    session->invalidate();
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(kFrames)) << "every frame answered once, before it returns";
    // Once a frame is cancelled, those after it must be too. Success for 0 to 4 and cancellation
    // for 5 to 11 passes; a success at 6 after a cancelled 5 does not.
    bool cancelledSeen = false;
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_EQ(entries[i].tag, i);
        if (entries[i].output.succeeded()) {
            EXPECT_FALSE(cancelledSeen) << "a frame encoded after one was cancelled";
            continue;
        }
        cancelledSeen = true;
        EXPECT_EQ(entries[i].output.status->domain, kEncoderErrorDomain);
        EXPECT_EQ(entries[i].output.status->code, AVERROR(ECANCELED));
    }
    EXPECT_EQ(session->pendingFrameCount(), 0u);
    // A frame passed in after invalidate gets no answer at all, not even a cancelled one, so the
    // count at the end is still 12.
    session->encode(movingPicture(1920, 1080, 99), frameTime(99), frameDuration(), false, log.completion(99));
    session->completeFrames();
    EXPECT_EQ(session->pendingFrameCount(), 0u);
    session.reset(); // joins the thread: nothing can still be on its way
    EXPECT_EQ(log.count(), static_cast<std::size_t>(kFrames));
}

TEST(H264EncoderSession, InvalidateFromACompletionDropsTheRest) {
    auto session = makeH264EncoderSession(settingsFor(320, 240));
    std::atomic<int> calls{0};
    std::atomic<bool> invalidated{false};
    // The completion needs the session without owning it: a shared owner inside its own callback
    // could keep the session alive or destroy it on its own thread.
    VideoEncoderSession* raw = session.get();
    CompletionLog log;
    for (int i = 0; i < 6; ++i) {
        session->encode(movingPicture(320, 240, i), frameTime(i), frameDuration(), false,
                        [&, i](VideoEncoderOutput output) {
                            ++calls;
                            EXPECT_FALSE(invalidated.load()) << "completion after invalidate returned";
                            if (i == 1) {
                                raw->completeFrames(); // cannot wait for itself; returns
                                raw->invalidate();
                                // Set only after invalidate has returned, so a completion that
                                // starts later trips the check above.
                                invalidated = true;
                            }
                            // Logged last, so when waitForCount sees two entries the flag is
                            // already set and invalidate has returned.
                            log.completion(i)(std::move(output));
                        });
    }
    ASSERT_TRUE(log.waitForCount(2));
    session.reset();
    // Frames 2 to 5 get no answer at all. This differs from invalidate called outside a
    // completion, which answers the open frames as cancelled.
    EXPECT_EQ(calls.load(), 2);
}

TEST(H264EncoderSession, ReopensForTheFramesColourTagsAndDescribesThem) {
    auto session = makeH264EncoderSession(settingsFor(320, 240)); // starts as BT.601 limited
    CompletionLog log;
    // Both tags differ from those the session starts with. The encoder has to reopen before the
    // first sample comes out, or the samples would not share one description.
    const VideoColour hd{ColourMatrix::bt709, ColourRange::full};
    for (int i = 0; i < 4; ++i)
        session->encode(movingPicture(320, 240, i, hd), frameTime(i), frameDuration(), false, log.completion(i));
    session->completeFrames();
    const auto samples = log.samples();
    ASSERT_EQ(samples.size(), 4u);
    for (const auto& sample : samples) EXPECT_EQ(sample->formatDescription, samples[0]->formatDescription);
    EXPECT_EQ(samples[0]->formatDescription->colour, hd);
    // The tags must also be in the coded stream, since a player may read them there and not from
    // the description.
    const DecodeResult decoded = decodeSamples(samples[0]->formatDescription->avcC, samples);
    EXPECT_EQ(decoded.frames, 4);
    EXPECT_EQ(decoded.colourSpace, AVCOL_SPC_BT709);
    // FFmpeg's name for full range.
    EXPECT_EQ(decoded.colourRange, AVCOL_RANGE_JPEG);
}

struct ByteRateCase {
    std::string name;
    std::int64_t averageBitRate;
    // The leaky bucket starts half full: a first second may exceed the limit
    // when nothing but the limit holds the encoder back.
    int firstCheckedSecond;
    friend void PrintTo(const ByteRateCase& c, std::ostream* out) { *out << c.name; }
};

class H264EncoderByteRate : public ::testing::TestWithParam<ByteRateCase> {};

TEST_P(H264EncoderByteRate, KeepsToTheByteLimitOnNoise) {
    auto settings = settingsFor(1920, 1080);
    // The limit checked below is 750000 bytes a second, or 6 Mbit/s. An average of 4 Mbit/s stays
    // under it by itself, while 40 Mbit/s asks for 5000000 bytes, so there only the limit can hold
    // the size down.
    settings.averageBitRate = GetParam().averageBitRate;
    auto session = makeH264EncoderSession(settings);
    CompletionLog log;
    constexpr int kSeconds = 5;
    std::vector<std::shared_ptr<VideoFrame>> pictures;
    // Six different noise pictures are made once and reused in turn. Neighbouring frames have
    // nothing in common, so predicting one from the last saves little and the rate control is
    // under real load.
    for (int i = 0; i < 6; ++i) pictures.push_back(noisePicture(1920, 1080, static_cast<std::uint32_t>(i + 1)));
    for (int i = 0; i < kSeconds * kFps; ++i) {
        session->encode(pictures[i % pictures.size()], frameTime(i), frameDuration(), false, log.completion(i));
        if (i % 3 == 2) session->completeFrames(); // the engine keeps at most three in flight
    }
    session->completeFrames();
    // Integer division sorts samples into whole seconds: frame 14 at 560000 ticks falls in second
    // 0 and frame 15 at 600000 in second 1. That gives five groups of 15 frames.
    std::map<std::int64_t, std::size_t> bytesPerSecond;
    for (const auto& sample : log.samples())
        bytesPerSecond[sample->presentationTime.value / kEngineTimescale] += sample->totalSampleSize();
    ASSERT_EQ(bytesPerSecond.size(), static_cast<std::size_t>(kSeconds));
    std::size_t checkedBytes = 0;
    int checkedSeconds = 0;
    for (const auto& [second, bytes] : bytesPerSecond) {
        SCOPED_TRACE(second);
        // The lower bound of 375000 bytes holds for the first second too, since it comes before
        // the skip. Without it, an encoder that starved the picture would pass.
        EXPECT_GT(bytes, 750'000u / 2) << "noise should use what it may";
        if (second < GetParam().firstCheckedSecond) continue;
        // A single second may run 10 percent over, up to 825000 bytes. The average below is held
        // to 3 percent, or 772500, so that such peaks have to even out.
        EXPECT_LE(bytes, 750'000u * 110 / 100);
        checkedBytes += bytes;
        ++checkedSeconds;
    }
    // The divisor cannot be zero: five seconds are present, and the cases skip one at most.
    EXPECT_LE(checkedBytes / static_cast<std::size_t>(checkedSeconds), 750'000u * 103 / 100);
}

INSTANTIATE_TEST_SUITE_P(Rates, H264EncoderByteRate,
                         ::testing::Values(ByteRateCase{"FourMegabitAverage", 4'000'000, 0},
                                           ByteRateCase{"OnlyTheLimitHolds", 40'000'000, 1}),
                         [](const auto& info) { return info.param.name; });

struct RenderNodeCase {
    std::string name;
    // Makes the directory's content; returns the node expected to be tried, if any.
    std::function<std::string(const fs::path&)> prepare;
    friend void PrintTo(const RenderNodeCase& c, std::ostream* out) { *out << c.name; }
};

class H264EncoderFallback : public ::testing::TestWithParam<RenderNodeCase> {};

TEST_P(H264EncoderFallback, FallsBackToLibx264WhenNoRenderNodeOpens) {
    // The process id and case name keep parallel runs apart, and remove_all clears what an aborted
    // run with the same name left behind.
    const fs::path directory = fs::temp_directory_path() / ("zelvor-dri-" + std::to_string(getpid()) + "-" + GetParam().name);
    fs::remove_all(directory);
    fs::create_directories(directory);
    // Runs after the directory exists, so a case can fill it or, as NoDirectory does, take it away
    // again.
    const std::string tried = GetParam().prepare(directory);

    auto settings = settingsFor(320, 240);
    settings.renderNodeDirectory = directory.string();
    auto sink = std::make_shared<MemoryLogSink>();
    settings.logSink = sink;
    auto session = makeH264EncoderSession(settings);
    EXPECT_EQ(session->encoderName(), "libx264");
    CompletionLog log;
    session->encode(movingPicture(320, 240, 0), frameTime(0), frameDuration(), false, log.completion(0));
    // The fallback has to give a session that really encodes, not just one with the right name.
    session->completeFrames();
    EXPECT_EQ(log.samples().size(), 1u);

    const auto lines = sink->messages("encoder");
    ASSERT_FALSE(lines.empty());
    // The encoder chosen is logged last, after the failed tries, so the log reads in the order
    // things happened.
    EXPECT_EQ(lines.back(), "H.264 encoder: libx264");
    if (!tried.empty()) {
        ASSERT_GE(lines.size(), 2u);
        // The failed node must be named along with the fallback; otherwise a machine would move to
        // software encoding without a trace.
        EXPECT_NE(lines.front().find("VA-API encoder on " + tried + " unavailable"), std::string::npos) << lines.front();
    }
    fs::remove_all(directory);
}

// The cases fail at different depths. card0 does not have a render node's name, so no try is
// expected. renderD128 has the name but is a plain file. renderD129 leads to a real character
// device that opens, and fails only when it is used as a graphics device.
INSTANTIATE_TEST_SUITE_P(
    Nodes, H264EncoderFallback,
    ::testing::Values(
        RenderNodeCase{"NoDirectory", [](const fs::path& d) { fs::remove_all(d); return std::string(); }},
        RenderNodeCase{"NoNodes",
                       [](const fs::path& d) {
                           std::ofstream(d / "card0") << "";
                           return std::string();
                       }},
        RenderNodeCase{"RegularFile",
                       [](const fs::path& d) {
                           std::ofstream(d / "renderD128") << "not a device";
                           return (d / "renderD128").string();
                       }},
        RenderNodeCase{"CharacterDeviceThatIsNotDrm",
                       [](const fs::path& d) {
                           fs::create_symlink("/dev/null", d / "renderD129");
                           return (d / "renderD129").string();
                       }}),
    [](const auto& info) { return info.param.name; });

struct BadSettingsCase {
    std::string name;
    // Changes one field of settings that are otherwise valid, so the refusal can only be due to
    // that field.
    std::function<void(VideoEncoderSettings&)> spoil;
    friend void PrintTo(const BadSettingsCase& c, std::ostream* out) { *out << c.name; }
};

class H264EncoderCreation : public ::testing::TestWithParam<BadSettingsCase> {};

TEST_P(H264EncoderCreation, RefusesSettingsWithAnEncoderError) {
    auto settings = settingsFor(320, 240);
    GetParam().spoil(settings);
    try {
        // The error must come from creation itself; were it put off to the first frame, FAIL would
        // be reached.
        makeH264EncoderSession(settings);
        FAIL() << "created";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.info().domain, kEncoderErrorDomain);
        EXPECT_EQ(error.info().code, AVERROR(EINVAL));
    }
}

// 4:2:0 halves the chroma planes in both directions, so an odd width such as 321 has no exact
// half. 16386 is even, so there it is the size alone that is refused.
INSTANTIATE_TEST_SUITE_P(
    Settings, H264EncoderCreation,
    ::testing::Values(BadSettingsCase{"OddWidth", [](VideoEncoderSettings& s) { s.width = 321; }},
                      BadSettingsCase{"ZeroHeight", [](VideoEncoderSettings& s) { s.height = 0; }},
                      BadSettingsCase{"TooWide", [](VideoEncoderSettings& s) { s.width = 16386; }},
                      BadSettingsCase{"NoFrameRate", [](VideoEncoderSettings& s) { s.framesPerSecond = 0; }},
                      BadSettingsCase{"NoBitRate", [](VideoEncoderSettings& s) { s.averageBitRate = 0; }}),
    [](const auto& info) { return info.param.name; });
