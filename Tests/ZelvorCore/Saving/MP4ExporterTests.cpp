/*
 * Exports encoded H.264 samples to real MP4 files in a temporary directory, then reads the files
 * back to check box layout, timing and payload bytes. The samples are encoded once and shared by
 * the tests; a test that needs a different sample copies it first and changes the copy. Most tests
 * run on the exporter's own queue and wait for the answer, while the last two pass in a manual
 * queue to control the deadline. Failures are checked by error type together with the sentence, or
 * with the domain and code.
 */
#include "ZelvorCore/Capture/CaptureError.hpp"
#include "ZelvorCore/Saving/MP4Exporter.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Async/ManualQueue.hpp"
#include "ZelvorPlatform/Media/Mpeg4Muxer.hpp"
#include "Support/EncodedSamples.hpp"
#include "Support/MovieInspection.hpp"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

using namespace zelvor;
using namespace zelvor::testing;
namespace fs = std::filesystem;

namespace {

using Frames = std::vector<ReplayFrame<EncodedSample>>;

// Thirty samples at this spacing cover two seconds, and each step is 40000 ticks of 1/600000 s.
constexpr double kInterval = 1.0 / 15;

// Encoded on the first call and kept for the whole process. The start at 100 s, not zero, makes it
// visible whether an export moves its times back to zero.
const std::vector<std::shared_ptr<const VideoSampleBuffer>>& ringSamples() {
    static const auto samples = encodeSamples({.count = 30, .start = 100.0, .interval = kInterval});
    return samples;
}

// The ring's frames for the encoder's samples, timed as the ring times them.
Frames ringFrames() {
    // Builds a new vector on each call, so a test may drop frames or replace a payload without
    // touching the shared samples.
    Frames frames;
    for (const auto& sample : ringSamples())
        frames.push_back(ReplayFrame<EncodedSample>{sample->presentationTime.seconds(), kInterval,
                                                    static_cast<std::int64_t>(sample->totalSampleSize()),
                                                    sample->isKeyframe, EncodedSample{sample}});
    return frames;
}

// Goes through MediaTime so that expected values are rounded the same way as the times given to
// the samples.
std::int64_t ticks(double seconds) { return MediaTime::fromSeconds(seconds).value; }

// What an export ended with: nothing, or the sentence it threw.
std::optional<std::string> outcome(const Task<void>& task) {
    try {
        task.result();
        return std::nullopt;
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

// Gives back a copy of the error so its fields can be checked. An error of another type passes
// through and fails the test, and so does an export that succeeded: the throw below stands outside
// the try, where this catch cannot take it.
template <class E>
E thrownBy(const Task<void>& task) {
    try {
        task.result();
    } catch (const E& error) {
        return error;
    }
    throw std::runtime_error("the export did not fail as expected");
}

class MP4ExporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The token keeps test runs from sharing a directory. The clip path is only named here,
        // not created, because an export refuses a path that is already taken.
        root = fs::temp_directory_path() / ("zelvor-export-" + uniqueToken());
        createDirectory(root);
        clip = root / "clip.mp4";
    }
    void TearDown() override { removeTree(root); }

    // Exports on the movie-export queue and waits for the answer.
    Task<void> exportAndWait(Frames frames, double end) {
        Task<void> task = MP4Exporter::exportMovie(std::move(frames), end, clip);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has
        // to return the task.
        EXPECT_TRUE(task.waitFor(120));
        return task;
    }

    // The movie box sits in the room reserved for it ahead of the media, the
    // rest of the room a free box: the file was written once, front to back.
    void expectWrittenInOnePass(std::size_t samples) const {
        EXPECT_EQ(topLevelBoxes(clip), (std::vector<std::string>{"ftyp", "moov", "free", "free", "mdat"}));
        std::ifstream in(clip, std::ios::binary);
        // A box starts with its size as four bytes, highest first, and the size counts the header
        // itself. Adding it to the box's offset therefore gives the next box: 00 00 00 20 at
        // offset 0 puts the following box at 32.
        auto boxSize = [&in](std::uint32_t at) {
            unsigned char bytes[4] = {};
            in.seekg(at);
            in.read(reinterpret_cast<char*>(bytes), 4);
            return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
                   bytes[3];
        };
        const std::uint32_t ftyp = boxSize(0);
        const std::uint32_t moov = boxSize(ftyp);
        const std::uint32_t room = boxSize(ftyp + moov);
        // The movie box and the free box after it must fill the reserved room exactly, however
        // small the tables turn out. The second free box lies beyond the room and is not counted.
        EXPECT_EQ(moov + room,
                  Mpeg4Muxer::movieBoxBound(samples, ringSamples().front()->formatDescription->avcC.size()));
    }

    fs::path root;
    fs::path clip;
};

} // namespace

TEST_F(MP4ExporterTest, PassesTheRingsSamplesThroughStartingAtZero) {
    const Frames frames = ringFrames();
    const double end = frames.back().coverageEnd();
    const Task<void> task = exportAndWait(frames, end);
    ASSERT_EQ(outcome(task), std::nullopt);

    struct ::stat st {};
    // lstat describes the path itself, not what a link points to. The mask strips the file type
    // and keeps the permission and special bits, so 0600 also rules out any access for group and
    // others.
    ASSERT_EQ(::lstat(clip.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // Optimised for network use: the movie box comes before the media.
    const auto boxes = topLevelBoxes(clip);
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_NE(moov, boxes.end());
    ASSERT_NE(mdat, boxes.end());
    EXPECT_LT(moov, mdat);
    EXPECT_EQ(boxes.front(), "ftyp");
    expectWrittenInOnePass(frames.size());

    const auto probe = probeMovie(clip);
    ASSERT_EQ(probe["streams"].size(), 1u);
    const auto& stream = probe["streams"][0];
    EXPECT_EQ(stream["codec_name"], "h264");
    EXPECT_EQ(stream["codec_tag_string"], "avc1");
    EXPECT_EQ(stream["width"], 320);
    EXPECT_EQ(stream["height"], 240);
    EXPECT_EQ(stream["time_base"], "1/600000");
    EXPECT_NE(probe["format"]["format_name"].get<std::string>().find("mp4"), std::string::npos);
    EXPECT_NEAR(std::stod(probe["format"]["duration"].get<std::string>()), end - frames.front().timestamp, 0.001);

    const auto& packets = probe["packets"];
    ASSERT_EQ(packets.size(), frames.size());
    EXPECT_EQ(packets[0]["pts"], 0);
    // Below zero, so that the first packet's time of 0 passes the strict comparison.
    std::int64_t previous = -1;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const std::int64_t pts = packets[i]["pts"];
        EXPECT_GT(pts, previous) << "times strictly increase";
        previous = pts;
        // Both times are rounded before subtracting. Frame 1 at 100.0667 s is tick 60040000, less
        // 60000000 for the first frame, which gives 40000.
        EXPECT_EQ(pts, ticks(frames[i].timestamp) - ticks(frames[0].timestamp));
        EXPECT_EQ(packets[i]["flags"].get<std::string>().front() == 'K', frames[i].isKeyframe);
        // A sample lasts until the next one starts, and the last until the coverage end. One tick
        // of slack is needed because rounding a difference can give a different tick than
        // subtracting two rounded times.
        const double next = i + 1 < frames.size() ? frames[i + 1].timestamp : end;
        EXPECT_NEAR(packets[i]["duration"].get<std::int64_t>(), ticks(next - frames[i].timestamp), 1);
    }
    EXPECT_EQ(packets.back()["pts"].get<std::int64_t>() + packets.back()["duration"].get<std::int64_t>(),
              ticks(end - frames.front().timestamp))
        << "the last sample ends at the coverage end";

    // Stream copy: every payload byte is the ring's, the avcC the first sample's.
    const ReadMovie movie = readMovie(clip);
    EXPECT_EQ(movie.extradata, ringSamples().front()->formatDescription->avcC);
    EXPECT_EQ(movie.colourSpace, AVCOL_SPC_SMPTE170M);
    // The MPEG range is the limited one, which is why the full-range flag further down must be
    // false.
    EXPECT_EQ(movie.colourRange, AVCOL_RANGE_MPEG);
    const auto colour = colourTags(clip);
    ASSERT_TRUE(colour) << "the sample description carries the colour tags";
    EXPECT_EQ(colour->matrix, AVCOL_SPC_SMPTE170M);
    EXPECT_FALSE(colour->fullRange);
    ASSERT_EQ(movie.packets.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(movie.packets[i].data, frames[i].payload.buffer->data);
        EXPECT_EQ(movie.packets[i].isKeyframe, frames[i].isKeyframe);
    }
    // Checks the input rather than the export: with a single keyframe, the flag comparisons above
    // would say much less.
    EXPECT_GE(std::count_if(frames.begin(), frames.end(), [](const auto& f) { return f.isKeyframe; }), 2)
        << "the clip spans a forced keyframe and a periodic one";
}

TEST_F(MP4ExporterTest, OneKeyframeBeforeTheEndMakesOneSampleLastingToIt) {
    Frames frames = ringFrames();
    frames.resize(1);
    // The end passed in decides the length, not the frame's own 1/15 s: half a second makes 300000
    // ticks.
    const Task<void> task = exportAndWait(frames, frames.front().timestamp + 0.5);
    ASSERT_EQ(outcome(task), std::nullopt);
    const auto packets = probeMovie(clip)["packets"];
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0]["pts"], 0);
    EXPECT_EQ(packets[0]["duration"], kMovieTrackTimescale / 2);
    EXPECT_EQ(packets[0]["flags"].get<std::string>().front(), 'K');
    expectWrittenInOnePass(1);
}

TEST_F(MP4ExporterTest, TheLargestClipOfTheRingIsWrittenInOnePassWithItsTimingAndPayloads) {
    // 60 s at the highest frame rate a recording may use: the ring's samples
    // again and again, each retimed.
    constexpr int kRate = 60;
    // 3600 frames, 10000 ticks apart.
    constexpr int kCount = 60 * kRate;
    Frames frames;
    for (int i = 0; i < kCount; ++i) {
        // Frame 30 takes sample 0 again, with its keyframe flag. The copy lets each frame carry
        // its own presentation time, which has to agree with the frame's timestamp, while the
        // shared sample keeps its old one.
        auto sample = std::make_shared<VideoSampleBuffer>(*ringSamples()[static_cast<std::size_t>(i) % ringSamples().size()]);
        const double timestamp = 100.0 + static_cast<double>(i) / kRate;
        sample->presentationTime = MediaTime::fromSeconds(timestamp);
        frames.push_back(ReplayFrame<EncodedSample>{timestamp, 1.0 / kRate,
                                                    static_cast<std::int64_t>(sample->totalSampleSize()),
                                                    sample->isKeyframe, EncodedSample{sample}});
    }
    const double end = frames.back().coverageEnd();
    ASSERT_EQ(outcome(exportAndWait(frames, end)), std::nullopt);
    expectWrittenInOnePass(frames.size());

    const ReadMovie movie = readMovie(clip);
    ASSERT_EQ(movie.packets.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(movie.packets[i].pts, ticks(frames[i].timestamp) - ticks(frames[0].timestamp));
        EXPECT_EQ(movie.packets[i].data, frames[i].payload.buffer->data);
        EXPECT_EQ(movie.packets[i].isKeyframe, frames[i].isKeyframe);
    }
    EXPECT_EQ(movie.packets.back().pts + movie.packets.back().duration, ticks(end) - ticks(frames[0].timestamp));
}

TEST_F(MP4ExporterTest, ALastFrameAtTheEndLastsTheShortestTime) {
    Frames frames = ringFrames();
    frames.resize(5);
    // Leaves the last frame no time at all, where the other tests leave it some.
    const double end = frames.back().timestamp;
    const Task<void> task = exportAndWait(frames, end);
    ASSERT_EQ(outcome(task), std::nullopt);
    const auto packets = probeMovie(clip)["packets"];
    ASSERT_EQ(packets.size(), 5u);
    // 0.000001 s is below one tick of 1/600000 s: it rounds to one tick.
    EXPECT_EQ(packets.back()["duration"], ticks(0.000001));
    // Pins the helper itself: 0.000001 s is 0.6 of a tick. Had it rounded down, the expectation
    // above would have accepted a duration of zero.
    EXPECT_EQ(ticks(0.000001), 1);
}

TEST_F(MP4ExporterTest, NeverWritesThroughWhatIsAlreadyThere) {
    const fs::path target = root / "notes.txt";
    { std::ofstream(target) << "precious"; }
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"an existing file", [&] { std::ofstream(clip) << "older clip"; }},
        {"a symbolic link", [&] { fs::create_symlink(target, clip); }},
    };
    for (const auto& [name, prepare] : cases) {
        SCOPED_TRACE(name);
        // Removes the link and not its target, so the notes survive between the cases and any
        // damage to them comes from an export.
        fs::remove(clip);
        prepare();
        const Task<void> task = exportAndWait(ringFrames(), ringFrames().back().coverageEnd());
        const auto error = thrownBy<PlatformError>(task);
        EXPECT_EQ(error.info().domain, kPosixErrorDomain);
        EXPECT_EQ(error.info().code, EEXIST);
    }
    // Reading the target directly shows that the export did not follow the link and truncate or
    // overwrite it.
    std::ifstream in(target);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "precious");
}

struct FailureCase {
    const char* name;
    // A function and not a ready vector, so the samples are encoded when the case runs and not
    // while the suite is being registered.
    std::function<Frames()> frames;
    const char* sentence;
};

// GoogleTest finds this by argument lookup and prints the name; without it, a failing case would
// be shown as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class MP4ExporterFailures : public MP4ExporterTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(MP4ExporterFailures, AnswersWithItsSentence) {
    const Frames frames = GetParam().frames();
    // An empty vector has no last frame to ask, so any end will do for that case.
    const double end = frames.empty() ? 0 : frames.back().coverageEnd();
    const Task<void> task = exportAndWait(frames, end);
    const auto error = thrownBy<CaptureError>(task);
    EXPECT_EQ(error.localizedDescription(), GetParam().sentence);
}

// The first three cases share one sentence, since each leaves the export without a usable first
// sample. The case names become test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Sentences, MP4ExporterFailures,
    ::testing::Values(
        FailureCase{"NoFrames", [] { return Frames{}; }, "There are no decodable video frames yet."},
        FailureCase{"FirstFrameWithoutSample",
                    [] {
                        Frames frames = ringFrames();
                        frames.front().payload = EncodedSample{};
                        return frames;
                    },
                    "There are no decodable video frames yet."},
        FailureCase{"FirstSampleWithoutFormat",
                    [] {
                        Frames frames = ringFrames();
                        auto copy = std::make_shared<VideoSampleBuffer>(*frames.front().payload.buffer);
                        copy->formatDescription = nullptr;
                        frames.front().payload = EncodedSample{copy};
                        return frames;
                    },
                    "There are no decodable video frames yet."},
        FailureCase{"FormatWithoutParameterSets",
                    [] {
                        Frames frames = ringFrames();
                        // The format and the sample are both copied before the change, because
                        // clearing the parameter sets in place would spoil the shared samples for
                        // later tests.
                        auto format = std::make_shared<VideoFormatDescription>(
                            *frames.front().payload.buffer->formatDescription);
                        format->avcC.clear();
                        auto copy = std::make_shared<VideoSampleBuffer>(*frames.front().payload.buffer);
                        copy->formatDescription = format;
                        frames.front().payload = EncodedSample{copy};
                        return frames;
                    },
                    "Cannot create the H.264 movie track."},
        FailureCase{"SampleMissingInTheMiddle",
                    [] {
                        Frames frames = ringFrames();
                        // The first frame is intact, so the export gets past the checks on it and
                        // fails with the retiming sentence instead.
                        frames[7].payload = EncodedSample{};
                        return frames;
                    },
                    "Retiming video failed (-22)."}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(MP4ExporterTest, ASampleThatDoesNotMoveForwardFailsWithTheWritersError) {
    Frames frames = ringFrames();
    auto copy = std::make_shared<VideoSampleBuffer>(*frames[4].payload.buffer);
    // Frame 4's sample now has the same time as frame 3's, while the frames' own timestamps still
    // rise. The failure therefore comes from the sample's presentation time.
    copy->presentationTime = frames[3].payload.buffer->presentationTime;
    frames[4].payload = EncodedSample{copy};
    const Task<void> task = exportAndWait(frames, frames.back().coverageEnd());
    const auto error = thrownBy<PlatformError>(task);
    EXPECT_EQ(error.info().domain, kMovieWriterErrorDomain);
    EXPECT_EQ(error.info().code, AVERROR(EINVAL));
}

// Lowers this process's file size limit so that writing fails with EFBIG
// instead of a signal; both are restored afterwards.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // Ignored before the limit drops, because by default this signal ends the process at the
        // first write past the limit.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Lowers the soft limit and leaves the hard one alone, so the destructor may raise it
        // again without privileges. The limit holds for the whole process, including the thread
        // that writes the movie.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // Lifts the limit before the old handler returns, so no write can meet the low limit with
        // the signal active again.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = SIG_DFL;
};

TEST_F(MP4ExporterTest, AFileThatCannotGrowFailsWithTheWritersError) {
    // Counts payload bytes without any box headers, so the finished file is larger than the tables
    // and this sum together.
    std::int64_t mediaBytes = 0;
    for (const auto& sample : ringSamples()) mediaBytes += static_cast<std::int64_t>(sample->totalSampleSize());
    struct Case {
        const char* where;
        rlim_t limit;
    };
    // The header alone, part of the media, and everything but the end of the
    // last frame, which is written as the movie finishes (the tables and the
    // headers before the media take more than the room reserved for the tables).
    const std::int64_t tables = Mpeg4Muxer::movieBoxBound(ringSamples().size(),
                                                          ringSamples().front()->formatDescription->avcC.size());
    const std::vector<Case> cases = {
        {"starting", 16},
        {"feeding", static_cast<rlim_t>(mediaBytes / 3)},
        {"finishing", static_cast<rlim_t>(tables + mediaBytes)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        // A clip left by the case before would end this export with EEXIST, not with the size
        // error.
        fs::remove(clip);
        // Declared outside the inner block so that the outcome is checked after the limit has been
        // lifted.
        std::optional<Task<void>> task;
        {
            FileSizeLimit limit(c.limit);
            task = exportAndWait(ringFrames(), ringFrames().back().coverageEnd());
        }
        const auto error = thrownBy<PlatformError>(*task);
        EXPECT_EQ(error.info().domain, kMovieWriterErrorDomain);
        EXPECT_EQ(error.info().code, AVERROR(EFBIG)) << error.what();
    }
}

TEST_F(MP4ExporterTest, TheDeadlineStopsTheWriterBeforeAnswering) {
    // On virtual time with no time allowed: the deadline is due before the
    // writer's first call for data reaches the queue.
    ManualQueue queue;
    // Nothing runs until the queue is driven on the next line, so the deadline and the writer's
    // first job are both waiting by then.
    Task<void> task = MP4Exporter::exportMovie(ringFrames(), ringFrames().back().coverageEnd(), clip, queue, 0);
    ASSERT_TRUE(queue.runUntil([&] { return task.isSettled(); }));
    const auto error = thrownBy<CaptureError>(task);
    EXPECT_EQ(error.localizedDescription(), "Movie export timed out. The draft was removed; try capturing again.");
    // The writer has stopped: its file stays as it was, and the caller's
    // cleanup removes the directory for good.
    const auto size = fs::file_size(clip);
    queue.runUntilIdle();
    EXPECT_EQ(fs::file_size(clip), size);
    removeTree(root);
    EXPECT_FALSE(fs::exists(root));
    // Gives TearDown a directory to remove again.
    createDirectory(root);
}

TEST_F(MP4ExporterTest, RunsOnVirtualTimeToCompletion) {
    ManualQueue queue;
    Task<void> task = MP4Exporter::exportMovie(ringFrames(), ringFrames().back().coverageEnd(), clip, queue, 60);
    ASSERT_TRUE(queue.runUntil([&] { return task.isSettled(); }, 120));
    EXPECT_EQ(outcome(task), std::nullopt);
    EXPECT_EQ(readMovie(clip).packets.size(), ringSamples().size());
    // Moves the clock past the 60 s deadline, so a timer left armed after the success would go off
    // here.
    queue.advance(120);
    EXPECT_TRUE(task.isSettled());
}
