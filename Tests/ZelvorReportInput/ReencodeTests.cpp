/*
 * Runs fixture clips through Preparation::exportSelection and Preparation::inspectEncodedVideo and
 * checks the outcome. An export test writes a source clip, opens it with a ClipReader, exports an
 * interval and, where a result is expected, reads the output back with readWrittenClip to compare
 * ticks, keyframes or pictures. Colours identify frames: a decoded sample is traced to its source
 * frame through the fixture's known colours. Tables drive the timing and the invalid-source tests,
 * and the inspection tests at the end write clips and measure them without exporting.
 */
#include "ReportInputTestSupport.hpp"

#include "ZelvorPlatform/Media/MediaLimits.hpp"

#include <gtest/gtest.h>
#include <ostream>

namespace zelvor::testing {
namespace {

// One output sample as the test expects it: which source frame, where, how long.
struct ExpectedSample {
    int sourceFrame;
    // Seconds from the start of the output, so source time minus the interval's start: frame 3 at
    // 0.4 in an interval from 0.3 is expected at 0.1.
    double pts;
    double duration;
};

// start and end are seconds in the source. samples is the whole expected output in order, so its
// size is also the expected frame count.
struct IntervalCase {
    const char* name;
    double start;
    double end;
    std::vector<ExpectedSample> samples;
};

// Test names carry the case name; the value says no more.
inline void PrintTo(const IntervalCase& c, std::ostream* out) { *out << c.name; }

// Length of the closing sample: when the last frame stays on screen for longer than this, it is
// written twice, and the second copy takes the final 1/30 s.
constexpr double kClosing = 1.0 / 30;

// unevenClip(): frames at 0, 0.1, 0.25, 0.4, 0.7, 1.0 and 1.2; the clip ends at 2.5.
std::vector<IntervalCase> intervalCases() {
    // The frame already on screen at the start is cut to begin at 0, and a frame beginning exactly
    // at the end is left out. In the first case, 0.3 falls inside frame 2, which keeps 0.4 - 0.3 =
    // 0.1; frame 5 starts at 1.0 - 0.3 = 0.7 and is split at 0.8 - 1/30. In the last case frame 6
    // has just 0.02 s left, so no repeat follows.
    return {
        {"StartAndEndBetweenFrames",
         0.3,
         1.1,
         {{2, 0.0, 0.1}, {3, 0.1, 0.3}, {4, 0.4, 0.3}, {5, 0.7, 0.8 - kClosing - 0.7}, {5, 0.8 - kClosing, kClosing}}},
        {"EndOnAFrame",
         0.1,
         0.7,
         {{1, 0.0, 0.15}, {2, 0.15, 0.15}, {3, 0.3, 0.6 - kClosing - 0.3}, {3, 0.6 - kClosing, kClosing}}},
        {"StartOnAFrame",
         0.4,
         1.05,
         {{3, 0.0, 0.3}, {4, 0.3, 0.3}, {5, 0.6, 0.65 - kClosing - 0.6}, {5, 0.65 - kClosing, kClosing}}},
        {"StillStretchAtTheEnd",
         0.9,
         2.5,
         {{4, 0.0, 0.1}, {5, 0.1, 0.2}, {6, 0.3, 1.6 - kClosing - 0.3}, {6, 1.6 - kClosing, kClosing}}},
        {"LastFrameWithinOneThirtiethOfTheEnd",
         0.0,
         1.22,
         {{0, 0.0, 0.1}, {1, 0.1, 0.15}, {2, 0.25, 0.15}, {3, 0.4, 0.3}, {4, 0.7, 0.3}, {5, 1.0, 0.2}, {6, 1.2, 0.02}}},
    };
}

class IntervalTable : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(IntervalTable, WritesTheFramesOnScreenDuringTheInterval) {
    const IntervalCase& c = GetParam();
    TemporaryDirectory temp;
    const FixtureClip clip = unevenClip();
    writeFixtureClip(temp.path() / "source.mp4", clip);
    ClipReader source(temp.path() / "source.mp4");
    const fs::path output = temp.path() / "out.mp4";

    const auto result = Preparation::exportSelection(source, c.start, c.end, output);

    const WrittenClip written = readWrittenClip(output);
    ASSERT_EQ(written.samples.size(), c.samples.size());
    // The reported count includes the closing repeat: the first case covers four source frames and
    // reports five.
    EXPECT_EQ(result.frameCount, static_cast<std::int64_t>(c.samples.size()));
    EXPECT_NEAR(result.durationSeconds, c.end - c.start, 1e-9);
    EXPECT_NEAR(written.durationSeconds, c.end - c.start, 1e-9);
    for (std::size_t i = 0; i < c.samples.size(); ++i) {
        SCOPED_TRACE("sample " + std::to_string(i));
        const WrittenSample& sample = written.samples[i];
        EXPECT_NEAR(written.seconds(sample.pts), c.samples[i].pts, 1e-6);
        EXPECT_NEAR(written.seconds(sample.duration), c.samples[i].duration, 1e-6);
        EXPECT_EQ(fixtureIndexOf(sample.colour, static_cast<int>(clip.times.size())), c.samples[i].sourceFrame);
    }
}

INSTANTIATE_TEST_SUITE_P(Reencode, IntervalTable, ::testing::ValuesIn(intervalCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Reencode, SamplesAreExactlyTimedInTheFileTimescale) {
    TemporaryDirectory temp;
    writeFixtureClip(temp.path() / "source.mp4", unevenClip());
    ClipReader source(temp.path() / "source.mp4");
    Preparation::exportSelection(source, 0.3, 1.1, temp.path() / "out.mp4");

    const WrittenClip written = readWrittenClip(temp.path() / "out.mp4");
    // 1/600000 s source ticks, microsecond interval times and 1/30 s all fit in it.
    EXPECT_EQ(written.timeBase.num, 1);
    EXPECT_EQ(written.timeBase.den, 3'000'000);
    // Running sum of durations: a sample must begin exactly where the one before it ended, without
    // a gap or overlap of even one tick.
    std::int64_t expectedPts = 0;
    for (const WrittenSample& sample : written.samples) {
        EXPECT_EQ(sample.pts, expectedPts);
        expectedPts += sample.duration;
    }
    // 0.8 s of interval at 3,000,000 ticks per second.
    EXPECT_EQ(expectedPts, 2'400'000);
}

// The 5 s source has 150 frames and asks for a keyframe interval of 250, so the closer keyframes
// in the output have to come from the export itself.
TEST(Reencode, KeyframesAtMostThirtyFramesApartAndNoReordering) {
    TemporaryDirectory temp;
    FixtureClip clip;
    clip.times = steadyTimes(5.0, 30);
    clip.end = 5.0;
    clip.keyframeInterval = 250;
    writeFixtureClip(temp.path() / "source.mp4", clip);
    ClipReader source(temp.path() / "source.mp4");
    Preparation::exportSelection(source, 0.02, 4.9, temp.path() / "out.mp4");

    const WrittenClip written = readWrittenClip(temp.path() / "out.mp4");
    ASSERT_GT(written.samples.size(), 100u);
    EXPECT_EQ(written.videoDelay, 0);
    // lastKey starts at 0, which is right only because the first sample is a keyframe.
    ASSERT_TRUE(written.samples.front().keyframe);
    std::size_t lastKey = 0;
    for (std::size_t i = 0; i < written.samples.size(); ++i) {
        const WrittenSample& sample = written.samples[i];
        EXPECT_EQ(sample.pts, sample.dts) << "decode order is presentation order";
        if (i > 0) {
            EXPECT_GT(sample.pts, written.samples[i - 1].pts);
        }
        if (sample.keyframe) {
            EXPECT_LE(i - lastKey, 30u);
            lastKey = i;
        }
    }
    // The loop measures a gap when it meets a keyframe, so the run from the last keyframe to the
    // end is checked here.
    EXPECT_LE(written.samples.size() - lastKey, 30u);
}

// Rotation stays metadata: a 96 x 64 source with a 90 degree matrix stays 96 x 64 and is not
// turned into 64 x 96.
TEST(Reencode, KeepsTheSizeAndTheDisplayMatrix) {
    TemporaryDirectory temp;
    FixtureClip clip = unevenClip();
    clip.width = 96;
    clip.height = 64;
    clip.displayRotation = 90;
    writeFixtureClip(temp.path() / "source.mp4", clip);
    ClipReader source(temp.path() / "source.mp4");
    ASSERT_TRUE(source.videoTrack().displayMatrix);
    Preparation::exportSelection(source, 0.2, 1.0, temp.path() / "out.mp4");

    const WrittenClip written = readWrittenClip(temp.path() / "out.mp4");
    EXPECT_EQ(written.width, 96);
    EXPECT_EQ(written.height, 64);
    ASSERT_TRUE(written.displayMatrix);
    EXPECT_EQ(*written.displayMatrix, *source.videoTrack().displayMatrix);
}

TEST(Reencode, NeverWritesOverAnExistingFile) {
    TemporaryDirectory temp;
    writeFixtureClip(temp.path() / "source.mp4", unevenClip());
    writeFile(temp.path() / "out.mp4", "keep");
    ClipReader source(temp.path() / "source.mp4");
    EXPECT_THROW(Preparation::exportSelection(source, 0.2, 1.0, temp.path() / "out.mp4"), PlatformError);
    EXPECT_EQ(readFile(temp.path() / "out.mp4"), "keep");
}

// Clips that break the recording's own rules.
struct InvalidSourceCase {
    const char* name;
    std::function<void(const fs::path&)> write;
    double start;
    double end;
};

// Test names carry the case name; the value says no more.
inline void PrintTo(const InvalidSourceCase& c, std::ostream* out) { *out << c.name; }

// Needs the ffmpeg command line tool on the PATH. The path is put in single quotes for the shell,
// so it must not contain one itself.
void writeAudioOnlyClip(const fs::path& path) {
    const std::string command =
        "ffmpeg -nostdin -loglevel error -f lavfi -i anullsrc=r=48000:cl=mono -t 1 -c:a aac -y '" + path.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

// Patches the size in a finished file, so the pictures keep their real size and the file keeps its
// length and inner offsets. The search for avc1 starts at stsd because the same letters can appear
// earlier, in the list of brands.
void writeDeclaredSizeClip(const fs::path& path, int width, int height) {
    // Frames of 64 x 48 in a track that declares another size.
    FixtureClip clip = unevenClip();
    writeFixtureClip(path, clip);
    std::string bytes = readFile(path);
    // The visual sample entry ("avc1") holds width and height as 16-bit values 24 bytes after its type.
    const auto entry = bytes.find("avc1", bytes.find("stsd"));
    ASSERT_NE(entry, std::string::npos);
    const std::size_t at = entry + 4 + 24;
    // Big-endian, high byte first: 8193 is 0x2001 and is stored as 0x20, 0x01.
    bytes[at] = static_cast<char>(width >> 8);
    bytes[at + 1] = static_cast<char>(width & 0xff);
    bytes[at + 2] = static_cast<char>(height >> 8);
    bytes[at + 3] = static_cast<char>(height & 0xff);
    writeFile(path, bytes);
}

// The sizes isolate one limit at a time: 8193 x 2 is too wide but tiny in area, while 8192 x 2049
// has an allowed width and one row more than the allowed 8192 x 2048.
std::vector<InvalidSourceCase> invalidSourceCases() {
    return {
        {"NoVideoTrack", writeAudioOnlyClip, 0.0, 0.8},
        {"FirstFrameNotAtZero",
         [](const fs::path& path) {
             FixtureClip clip;
             clip.times = {0.033, 0.1, 0.2, 0.5};
             clip.end = 1.0;
             clip.editList = true;
             writeFixtureClip(path, clip);
         },
         0.0, 0.8},
        {"TwoFramesAtTheSameTime",
         [](const fs::path& path) {
             FixtureClip clip;
             clip.times = {0, 0.1, 0.1, 0.2};
             clip.end = 1.0;
             // Decode times rise strictly although two presentation times are equal, so the
             // repeated presentation time is what the export has to notice.
             clip.decodeTicks = std::vector<std::int64_t>{0, 30000, 59999, 60000};
             writeFixtureClip(path, clip);
         },
         0.0, 0.8},
        {"FrameLaterThanSixtyFiveSeconds",
         [](const fs::path& path) {
             FixtureClip clip;
             // The frame at 65.5 lies after the chosen interval of 60 to 65, so the limit applies
             // to the whole source and not just to the exported part.
             clip.times = {0, 1, 65.5};
             clip.end = 66;
             writeFixtureClip(path, clip);
         },
         60.0, 65.0},
        {"DeclaredWidthZero", [](const fs::path& path) { writeDeclaredSizeClip(path, 0, 48); }, 0.0, 0.8},
        {"DeclaredWidthBeyond8192", [](const fs::path& path) { writeDeclaredSizeClip(path, 8193, 2); }, 0.0, 0.8},
        {"DeclaredAreaBeyondTheLimit", [](const fs::path& path) { writeDeclaredSizeClip(path, 8192, 2049); }, 0.0, 0.8},
        {"FramesNotOfTheDeclaredSize", [](const fs::path& path) { writeDeclaredSizeClip(path, 128, 96); }, 0.0, 0.8},
    };
}

class InvalidSourceTable : public ::testing::TestWithParam<InvalidSourceCase> {};

TEST_P(InvalidSourceTable, IsAnInvalidRecording) {
    const InvalidSourceCase& c = GetParam();
    TemporaryDirectory temp;
    c.write(temp.path() / "source.mp4");
    // A fatal assertion inside write only returns from that helper; without this check the test
    // would go on with a missing or unpatched clip.
    if (::testing::Test::HasFatalFailure()) return;
    // Opening the clip has to succeed even here; the error must come from the export.
    ClipReader source(temp.path() / "source.mp4");
    EXPECT_EQ(reviewErrorOf([&] { Preparation::exportSelection(source, c.start, c.end, temp.path() / "out.mp4"); }),
              ReviewKind::invalidRecording);
}

INSTANTIATE_TEST_SUITE_P(Reencode, InvalidSourceTable, ::testing::ValuesIn(invalidSourceCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Frame 17 has exactly 1/30 s left and the repeat needs more than that, so 15 source frames give
// 15 samples. In ticks of 1/3,000,000 s, 14/30 s is 1,400,000 and 1/30 s is 100,000.
TEST(Reencode, LastFrameExactlyOneThirtiethBeforeTheEndGetsNoClosingFrame) {
    TemporaryDirectory temp;
    FixtureClip clip;
    clip.times = steadyTimes(2.0, 30);
    clip.end = 2.0;
    writeFixtureClip(temp.path() / "source.mp4", clip);
    ClipReader source(temp.path() / "source.mp4");
    // Frames 3 to 17 are on screen; frame 17 begins 14/30 s into the 15/30 s interval.
    Preparation::exportSelection(source, 0.1, 0.6, temp.path() / "out.mp4");
    const WrittenClip written = readWrittenClip(temp.path() / "out.mp4");
    ASSERT_EQ(written.samples.size(), 15u);
    EXPECT_EQ(fixtureIndexOf(written.samples.back().colour, 60), 17);
    EXPECT_EQ(written.samples.back().pts, 1'400'000);
    EXPECT_EQ(written.samples.back().duration, 100'000);
}

TEST(Reencode, ACutOffSourceFailsOnlyWhereTheIntervalNeedsTheMissingPart) {
    TemporaryDirectory temp;
    FixtureClip clip;
    clip.times = steadyTimes(2.0, 30);
    clip.end = 2.0;
    const fs::path path = temp.path() / "source.mp4";
    writeFixtureClip(path, clip);
    // Cutting a third off the end leaves the file openable and frames 3 to 17 intact, while an
    // interval running to 2.0 needs samples that are gone.
    fs::resize_file(path, fs::file_size(path) * 2 / 3);
    {
        ClipReader source(path);
        EXPECT_EQ(Preparation::exportSelection(source, 0.1, 0.6, temp.path() / "early.mp4").frameCount, 15);
    }
    ClipReader source(path);
    EXPECT_EQ(reviewErrorOf([&] { Preparation::exportSelection(source, 0.5, 2.0, temp.path() / "late.mp4"); }),
              ReviewKind::exportFailed);
    // The copy of a cut-off clip does not pass its inspection either.
    EXPECT_EQ(reviewErrorOf([&] { Preparation::inspectEncodedVideo(path, 2.0, std::nullopt); }),
              ReviewKind::exportFailed);
}

// The limit of 10,000 counts the whole source: the interval from 49.0 holds about 200 frames, yet
// the export is refused.
TEST(Reencode, TenThousandAndFirstSourceFrameIsRefused) {
    TemporaryDirectory temp;
    FixtureClip clip;
    clip.width = 16;
    clip.height = 16;
    clip.times = steadyTimes(50.005, 200);
    clip.end = 50.005;
    ASSERT_EQ(clip.times.size(), 10'001u);
    writeFixtureClip(temp.path() / "source.mp4", clip);
    ClipReader source(temp.path() / "source.mp4");
    EXPECT_EQ(reviewErrorOf([&] { Preparation::exportSelection(source, 49.0, 50.005, temp.path() / "out.mp4"); }),
              ReviewKind::invalidRecording);
}

TEST(Reencode, LargestAllowedPictureIsEncoded) {
    TemporaryDirectory temp;
    FixtureClip clip;
    clip.width = 8192;
    clip.height = 2048;
    clip.times = {0, 0.5};
    clip.end = 1.0;
    ASSERT_TRUE(MediaLimits::frameSizeAllowed(8192, 2048));
    writeFixtureClip(temp.path() / "source.mp4", clip);
    ClipReader source(temp.path() / "source.mp4");
    // Frame 0 covers 0.25 to 0.5, and frame 1 is split into a long sample and the closing 1/30 s,
    // so two source frames give three samples.
    const auto result = Preparation::exportSelection(source, 0.25, 1.0, temp.path() / "out.mp4");
    EXPECT_EQ(result.frameCount, 3);
}

TEST(Reencode, CancellationStopsTheExport) {
    TemporaryDirectory temp;
    FixtureClip clip;
    clip.times = steadyTimes(3.0, 30);
    clip.end = 3.0;
    writeFixtureClip(temp.path() / "source.mp4", clip);
    ClipReader source(temp.path() / "source.mp4");
    // The counter is shared with the check handed to the export. Reading exactly 20 afterwards
    // shows that the export did not ask again after the first yes.
    CancelAfter cancel{20};
    EXPECT_THROW(Preparation::exportSelection(source, 0.1, 2.9, temp.path() / "out.mp4", cancel.check()),
                 PreparationCancelled);
    EXPECT_EQ(*cancel.asked, 20);
}

// --- inspection ---

class Inspection : public ::testing::Test {
protected:
    void SetUp() override {
        FixtureClip clip;
        clip.times = {0, 0.25, 0.5, 0.75};
        clip.end = 1.0;
        writeFixtureClip(file(), clip);
    }
    fs::path file() const { return temp_.path() / "clip.mp4"; }
    TemporaryDirectory temp_;
};

TEST_F(Inspection, MeasuresTheTrack) {
    const auto result = Preparation::inspectEncodedVideo(file(), 1.0, 4);
    EXPECT_DOUBLE_EQ(result.durationSeconds, 1.0);
    EXPECT_EQ(result.frameCount, 4);
    // byteCount covers the video samples alone, so it is summed from the packets; the file on disk
    // is larger because of its container data.
    std::int64_t bytes = 0;
    ClipReader reader(file());
    PacketPtr packet = allocatePacket();
    while (reader.readSample(*packet)) bytes += packet->size;
    EXPECT_EQ(result.byteCount, bytes);
}

// The measured length is 1.0 s. Expecting 1.0019 or 0.9981 is close enough, while a difference of
// 0.002 s is already refused on either side.
TEST_F(Inspection, DurationTolerance) {
    const struct {
        double expected;
        bool accepted;
    } cases[] = {{1.0019, true}, {0.9981, true}, {1.002, false}, {0.998, false}, {1.1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        if (c.accepted) {
            EXPECT_NO_THROW(Preparation::inspectEncodedVideo(file(), c.expected, std::nullopt));
        } else {
            EXPECT_EQ(reviewErrorOf([&] { Preparation::inspectEncodedVideo(file(), c.expected, std::nullopt); }),
                      ReviewKind::exportFailed);
        }
    }
}

TEST_F(Inspection, FrameCountMustMatchWhenGiven) {
    EXPECT_NO_THROW(Preparation::inspectEncodedVideo(file(), 1.0, std::nullopt));
    EXPECT_EQ(reviewErrorOf([&] { Preparation::inspectEncodedVideo(file(), 1.0, 5); }), ReviewKind::exportFailed);
}

// Too few and too many frames are different errors: one frame is exportFailed, 10,001 frames are
// an invalidRecording. Two and 10,000 are the accepted ends of the range.
TEST(InspectionLimits, FrameCounts) {
    TemporaryDirectory temp;
    const struct {
        std::size_t frames;
        std::optional<ReviewKind> error;
    } cases[] = {{1, ReviewKind::exportFailed},
                 {2, std::nullopt},
                 {10'000, std::nullopt},
                 {10'001, ReviewKind::invalidRecording}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        FixtureClip clip;
        clip.width = 16;
        clip.height = 16;
        for (std::size_t i = 0; i < c.frames; ++i) clip.times.push_back(static_cast<double>(i) / 200);
        clip.end = static_cast<double>(c.frames) / 200;
        const fs::path path = temp.path() / ("clip-" + std::to_string(c.frames) + ".mp4");
        writeFixtureClip(path, clip);
        if (c.error) {
            EXPECT_EQ(reviewErrorOf([&] { Preparation::inspectEncodedVideo(path, clip.end, std::nullopt); }), *c.error);
        } else {
            EXPECT_EQ(Preparation::inspectEncodedVideo(path, clip.end, std::nullopt).frameCount,
                      static_cast<std::int64_t>(c.frames));
        }
    }
}

// The same clip is an invalidRecording as an export source, but inspection takes it as a failed
// export.
TEST(InspectionLimits, ClipWithoutVideoFails) {
    TemporaryDirectory temp;
    writeAudioOnlyClip(temp.path() / "audio.mp4");
    EXPECT_EQ(reviewErrorOf([&] { Preparation::inspectEncodedVideo(temp.path() / "audio.mp4", 1.0, std::nullopt); }),
              ReviewKind::exportFailed);
}

} // namespace
} // namespace zelvor::testing
