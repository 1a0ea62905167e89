/*
 * Feeds encoded video samples to an Mpeg4Writer and reads the finished movie back to compare
 * bytes, times, keyframe flags and the order of the file's boxes. The tests follow the writer's
 * order of calls: add a track, start writing, start a session, append while the writer is ready,
 * finish. Readiness is reported on the writer's thread, so Signal and HeldCallback pass it to the
 * test's thread through a counter under a mutex. Other tests drive the writer into refusal,
 * failure or cancellation and check the status and error that follow.
 */
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Media/MediaLimits.hpp"
#include "ZelvorPlatform/Media/Mpeg4Muxer.hpp"
#include "ZelvorPlatform/Media/Mpeg4Writer.hpp"
#include "Support/EncodedSamples.hpp"
#include "Support/MovieInspection.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace zelvor;
using namespace zelvor::testing;
namespace fs = std::filesystem;

namespace {

// Counts callbacks from the writer's thread and lets the test wait for them.
class Signal {
public:
    // The callback keeps a bare pointer to this object, so the Signal must outlive the last call
    // made to it. notify_all runs under the lock, so a waiter cannot return, and destroy the
    // Signal, before notify_all has finished.
    std::function<void()> callback() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++count_;
            changed_.notify_all();
        };
    }
    // Waits for a synchronisation point; the bound only keeps a broken writer
    // from hanging the suite.
    bool waitFor(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return count_ >= count; });
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// A ready callback that holds the writer's thread in its call until
// released: while it is held, the writer takes nothing from its queue. Its
// state is shared with the callback, so a test that fails early still lets
// the writer's thread go.
class HeldCallback {
public:
    // Matters in a test that returns early: a HeldCallback declared after the writer is destroyed
    // before it, so the held thread is released by the time the writer's destructor runs.
    ~HeldCallback() { release(); }
    std::function<void()> callback() {
        return [state = state_] {
            std::unique_lock lock(state->mutex);
            ++state->count;
            state->changed.notify_all();
            // Waiting drops the mutex, so waitFor, count and release can take it while the thread
            // is held. The released flag is never reset: later calls still add to the count but
            // pass straight through.
            state->changed.wait(lock, [&] { return state->released; });
        };
    }
    bool waitFor(int count) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, std::chrono::seconds(60), [&] { return state_->count >= count; });
    }
    int count() {
        std::lock_guard lock(state_->mutex);
        return state_->count;
    }
    void release() {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int count = 0;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Polls a state another thread sets; the bound only keeps a broken writer
// from hanging the suite.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

const std::vector<std::shared_ptr<const VideoSampleBuffer>>& sharedSamples() {
    // Encoded once, on first use, and shared by the tests, which copy a sample before changing it.
    // Presentation times begin at 50.0, not at zero, which lets a test see that times in the movie
    // count from the session's start.
    static const auto samples = encodeSamples({.count = 30, .start = 50.0});
    return samples;
}

class Mpeg4WriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("zelvor-writer-" + uniqueToken());
        createDirectory(root);
        path = root / "clip.mp4";
    }
    void TearDown() override { removeTree(root); }

    // Appends every sample, waiting for readiness, then finishes.
    void writeAll(Mpeg4Writer& writer, const std::vector<std::shared_ptr<const VideoSampleBuffer>>& samples,
                  MediaTime start) {
        // A failed ASSERT in this helper ends only the helper, not the test, so the callers check
        // the writer's status afterwards.
        Signal ready;
        writer.requestMediaDataWhenReady(ready.callback());
        std::size_t next = 0;
        int seen = 1;
        while (next < samples.size()) {
            ASSERT_TRUE(ready.waitFor(seen));
            // The next count to wait for is fixed before the queue is filled, not after. With a
            // count of 1, seen becomes 2; a report that comes during the filling makes the count
            // 2, and the next wait returns at once. Read after the loop, the count would already
            // include that report, and the wait would be for a third one that might never come.
            seen = ready.count() + 1;
            while (writer.isReadyForMoreMediaData() && next < samples.size()) {
                TimedSample copy;
                ASSERT_EQ(copyWithTiming(samples[next], samples[next]->presentationTime, samples[next]->duration, copy), 0);
                ASSERT_TRUE(writer.append(copy));
                ++next;
            }
        }
        Signal done;
        // The start is converted to the track's timescale before the addition, because the two
        // values must count the same ticks; 2 * kMovieTrackTimescale ticks are two seconds.
        writer.endSession(MediaTime{start.converted(kMovieTrackTimescale).value + 2 * kMovieTrackTimescale,
                                    kMovieTrackTimescale});
        writer.finishWriting(done.callback());
        ASSERT_TRUE(done.waitFor(1));
    }

    // Appends the given samples, waiting for readiness, then finishes.
    static void writeTimed(Mpeg4Writer& writer, const std::vector<TimedSample>& samples) {
        Signal ready;
        writer.requestMediaDataWhenReady(ready.callback());
        std::size_t next = 0;
        int seen = 1;
        while (next < samples.size()) {
            ASSERT_TRUE(ready.waitFor(seen));
            // Taken before the filling for the same reason as in writeAll. No endSession follows
            // here, so the last sample is expected to keep its own duration.
            seen = ready.count() + 1;
            while (writer.isReadyForMoreMediaData() && next < samples.size()) ASSERT_TRUE(writer.append(samples[next++]));
        }
        Signal done;
        writer.finishWriting(done.callback());
        ASSERT_TRUE(done.waitFor(1));
    }

    fs::path root;
    fs::path path;
};

// `count` samples whose every table entry differs from the one before: the
// keyframe flag alternates and no two neighbours last as long, so the
// movie's tables are as large as that many samples can make them.
std::vector<TimedSample> samplesWithDistinctEntries(std::size_t count) {
    // Copies, because the shared samples must keep their flags. Each entry of the result points to
    // one of these two buffers, so even a very large count holds the bytes of only two pictures.
    auto keyframe = std::make_shared<VideoSampleBuffer>(*sharedSamples()[0]);
    auto other = std::make_shared<VideoSampleBuffer>(*sharedSamples()[1]);
    keyframe->isKeyframe = true;
    other->isKeyframe = false;
    std::vector<TimedSample> samples;
    std::int64_t time = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Durations run 20000, 20007, 20000, which puts the samples at 0, 20000, 40007 and 60007.
        // An MP4 time table merges neighbours of equal duration into one entry; the 7 extra ticks
        // on odd samples prevent that.
        const std::int64_t duration = 20'000 + static_cast<std::int64_t>(i % 2) * 7;
        samples.push_back(TimedSample{i % 2 == 0 ? keyframe : other, MediaTime{time, kMovieTrackTimescale},
                                      MediaTime{duration, kMovieTrackTimescale}});
        time += duration;
    }
    return samples;
}

// Reads the 32-bit big-endian size that opens an MP4 box: bytes 00 00 02 10 give 2 * 256 + 16 =
// 528. The array starts zeroed, so an offset past the end of the file gives 0.
std::uint32_t boxSizeAt(const fs::path& file, std::size_t offset) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    unsigned char bytes[4] = {};
    in.read(reinterpret_cast<char*>(bytes), 4);
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

} // namespace

TEST_F(Mpeg4WriterTest, WritesTheSamplesUnchangedWithTheMovieFirst) {
    const auto& samples = sharedSamples();
    Mpeg4Writer writer(path);
    const auto format = samples.front()->formatDescription;
    ASSERT_TRUE(writer.canAddVideoTrack(*format));
    writer.addVideoTrack(format);
    EXPECT_FALSE(writer.canAddVideoTrack(*format)) << "one track only";
    ASSERT_TRUE(writer.startWriting());
    const MediaTime start = samples.front()->presentationTime;
    writer.startSession(start);
    writeAll(writer, samples, start);
    EXPECT_EQ(writer.status(), Mpeg4Writer::Status::completed);
    EXPECT_FALSE(writer.error());

    struct ::stat st {};
    // lstat looks at the path itself, not at what a link would lead to. The mask 07777 also keeps
    // the set-id and sticky bits, so none of those may be set either.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(topLevelBoxes(path), (std::vector<std::string>{"ftyp", "moov", "free", "mdat"}));

    const ReadMovie movie = readMovie(path);
    EXPECT_EQ(movie.timeBase.num, 1);
    EXPECT_EQ(movie.timeBase.den, kMovieTrackTimescale);
    EXPECT_EQ(movie.extradata, format->avcC);
    ASSERT_EQ(movie.packets.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(movie.packets[i].data, samples[i]->data);
        // The session starts at the first sample's time, so packet 0 is expected at 0 and not at
        // the sample's own time.
        EXPECT_EQ(movie.packets[i].pts, (samples[i]->presentationTime.value - start.value));
        EXPECT_EQ(movie.packets[i].isKeyframe, samples[i]->isKeyframe);
    }
    // The session end stretches the last sample to two seconds after the start.
    EXPECT_EQ(movie.packets.back().pts + movie.packets.back().duration, 2 * kMovieTrackTimescale);
}

TEST_F(Mpeg4WriterTest, NeverReplacesOrFollowsWhatIsAlreadyThere) {
    const fs::path target = root / "elsewhere.txt";
    { std::ofstream(target) << "keep me"; }
    struct Case {
        const char* name;
        std::function<void()> prepare;
        int expectedErrno;
    };
    // The lambdas refer to the fixture's path, and the last one changes it, so the loop sets it
    // back before each case.
    const std::vector<Case> cases = {
        {"existing file", [&] { std::ofstream(path) << "old clip"; }, EEXIST},
        {"link to a file", [&] { fs::create_symlink(target, path); }, EEXIST},
        {"dangling link", [&] { fs::create_symlink(root / "missing.mp4", path); }, EEXIST},
        {"missing directory", [&] { path = root / "absent" / "clip.mp4"; }, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        path = root / "clip.mp4";
        // remove deletes a link itself and not its target, so elsewhere.txt outlives the link
        // case. With nothing at the path it just returns false.
        fs::remove(path);
        c.prepare();
        try {
            Mpeg4Writer writer(path);
            ADD_FAILURE() << "the writer was created";
        } catch (const PlatformError& error) {
            EXPECT_EQ(error.info().domain, kPosixErrorDomain);
            EXPECT_EQ(error.info().code, c.expectedErrno);
        }
    }
    // The error codes alone would not show that the links were left unfollowed: the target must
    // keep its text, and the dangling link's target must still not exist.
    std::ifstream in(target);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
    EXPECT_FALSE(fs::exists(root / "missing.mp4"));
}

TEST_F(Mpeg4WriterTest, RefusesTracksItCannotStore) {
    const auto good = *sharedSamples().front()->formatDescription;
    auto withoutAvcC = good;
    withoutAvcC.avcC.clear();
    auto broken = good;
    broken.avcC.resize(3);
    auto withoutSize = good;
    withoutSize.width = 0;
    Mpeg4Writer writer(path);
    EXPECT_FALSE(writer.canAddVideoTrack(withoutAvcC));
    EXPECT_FALSE(writer.canAddVideoTrack(broken));
    EXPECT_FALSE(writer.canAddVideoTrack(withoutSize));
    // canAddVideoTrack only answers false, while adding such a track regardless throws. The writer
    // is then still without a track, so startWriting fails and the status becomes failed.
    EXPECT_THROW(writer.addVideoTrack(std::make_shared<const VideoFormatDescription>(withoutAvcC)), std::logic_error);
    EXPECT_FALSE(writer.startWriting()) << "nothing to write";
    EXPECT_EQ(writer.status(), Mpeg4Writer::Status::failed);
    ASSERT_TRUE(writer.error());
    EXPECT_EQ(writer.error()->domain, kMovieWriterErrorDomain);
}

TEST_F(Mpeg4WriterTest, RefusesASampleThatDoesNotMoveForward) {
    const auto& samples = sharedSamples();
    Mpeg4Writer writer(path);
    writer.addVideoTrack(samples.front()->formatDescription);
    ASSERT_TRUE(writer.startWriting());
    writer.startSession(samples.front()->presentationTime);
    TimedSample first;
    ASSERT_EQ(copyWithTiming(samples[0], samples[0]->presentationTime, samples[0]->duration, first), 0);
    ASSERT_TRUE(writer.append(first));
    TimedSample again;
    // The second sample gets the first one's presentation time. Equal times already count as not
    // moving forward, and the refusal fails the whole writer instead of dropping one sample.
    ASSERT_EQ(copyWithTiming(samples[1], samples[0]->presentationTime, samples[1]->duration, again), 0);
    EXPECT_FALSE(writer.append(again));
    EXPECT_EQ(writer.status(), Mpeg4Writer::Status::failed);
    ASSERT_TRUE(writer.error());
    EXPECT_EQ(writer.error()->code, AVERROR(EINVAL));
    EXPECT_FALSE(writer.isReadyForMoreMediaData());
}

TEST(Mpeg4WriterTiming, CopiesOnlyTimingASampleCanCarry) {
    const auto sample = sharedSamples().front();
    const MediaTime zero{0, kEngineTimescale};
    const MediaTime tick{1, kEngineTimescale};
    TimedSample copy;
    EXPECT_EQ(copyWithTiming(sample, zero, tick, copy), 0);
    EXPECT_EQ(copy.buffer, sample) << "the bytes are shared, not copied";
    EXPECT_EQ(copyWithTiming(nullptr, zero, tick, copy), AVERROR(EINVAL));
    // A time of 0 passed above, but -1 is refused; a duration of one tick passed, but 0 is
    // refused.
    EXPECT_EQ(copyWithTiming(sample, MediaTime{-1, kEngineTimescale}, tick, copy), AVERROR(EINVAL));
    EXPECT_EQ(copyWithTiming(sample, zero, zero, copy), AVERROR(EINVAL));
}

TEST_F(Mpeg4WriterTest, CancellingStopsTheWriterBeforeItReturns) {
    const auto& samples = sharedSamples();
    Mpeg4Writer writer(path);
    writer.addVideoTrack(samples.front()->formatDescription);
    ASSERT_TRUE(writer.startWriting());
    writer.startSession(samples.front()->presentationTime);
    HeldCallback ready;
    writer.requestMediaDataWhenReady(ready.callback());
    ASSERT_TRUE(ready.waitFor(1));
    std::size_t appended = 0;
    // Nothing leaves the queue while the thread is held, so readiness ends when it is full. The
    // count below can match only while kQueueCapacity is no larger than the 30 shared samples.
    for (; appended < samples.size() && writer.isReadyForMoreMediaData(); ++appended) {
        TimedSample copy;
        ASSERT_EQ(copyWithTiming(samples[appended], samples[appended]->presentationTime, samples[appended]->duration,
                                 copy), 0);
        ASSERT_TRUE(writer.append(copy));
    }
    EXPECT_EQ(appended, Mpeg4Writer::kQueueCapacity) << "the queue fills while the writer's thread is held";
    // The cancel begins with the queue full and the writer's thread in its
    // callback, and returns only once that thread has ended.
    std::thread cancelling([&] { writer.cancelWriting(); });
    // The status turns to cancelled while the thread is still held, so it is set before the cancel
    // has finished waiting. Releasing earlier could let the thread take samples before the cancel
    // began. Only EXPECTs stand between the creation of the std::thread and its join: an ASSERT
    // that returned in between would destroy a joinable thread and end the program.
    EXPECT_TRUE(eventually([&] { return writer.status() == Mpeg4Writer::Status::cancelled; }));
    ready.release();
    cancelling.join();
    EXPECT_EQ(writer.status(), Mpeg4Writer::Status::cancelled);
    EXPECT_FALSE(writer.isReadyForMoreMediaData());
    TimedSample late;
    ASSERT_EQ(copyWithTiming(samples.back(), samples.back()->presentationTime, samples.back()->duration, late), 0);
    EXPECT_FALSE(writer.append(late));
    // The writer's thread has ended: the caller can remove the directory at once.
    const int reportsAtCancel = ready.count();
    const auto size = fs::file_size(path);
    // A plain bool is enough because the callback is expected on this thread, before finishWriting
    // returns.
    bool finished = false;
    writer.finishWriting([&] { finished = true; });
    EXPECT_TRUE(finished) << "a cancelled writer answers at once, on the calling thread";
    EXPECT_EQ(fs::file_size(path), size);
    removeTree(root);
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(ready.count(), reportsAtCancel);
}

TEST_F(Mpeg4WriterTest, ReportsAFileThatCannotBeWritten) {
    // /dev/full is not ours to create, so the muxer is given a descriptor on it.
    UniqueFd full = openNoFollow("/dev/full", O_RDWR);
    // The muxer takes over the descriptor. Writes to /dev/full fail with ENOSPC, and the error
    // must surface from writeHeader itself, in the movie writer's domain and with FFmpeg's form of
    // the code.
    Mpeg4Muxer muxer(std::move(full), "/dev/full", *sharedSamples().front()->formatDescription);
    try {
        muxer.writeHeader();
        FAIL() << "the header was written";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.info().domain, kMovieWriterErrorDomain);
        EXPECT_EQ(error.info().code, AVERROR(ENOSPC));
    }
}

struct OnePassCase {
    const char* name;
    std::size_t samples;

    friend void PrintTo(const OnePassCase& c, std::ostream* out) { *out << c.name; }
};

class Mpeg4WriterOnePass : public Mpeg4WriterTest, public ::testing::WithParamInterface<OnePassCase> {};

// With the count known, nothing is ever opened for a second pass (the muxer
// refuses every open), so a complete movie shows that it was written once.
TEST_P(Mpeg4WriterOnePass, WritesTheTablesFirstInTheRoomReservedForThem) {
    const std::vector<TimedSample> samples = samplesWithDistinctEntries(GetParam().samples);
    const auto format = sharedSamples().front()->formatDescription;
    Mpeg4Writer writer(path);
    writer.addVideoTrack(format);
    // Announced before startWriting, since the room for the tables lies ahead of the media and has
    // to be sized before the samples arrive.
    writer.expectSampleCount(samples.size());
    ASSERT_TRUE(writer.startWriting());
    writer.startSession(MediaTime{0, kMovieTrackTimescale});
    writeTimed(writer, samples);
    ASSERT_EQ(writer.status(), Mpeg4Writer::Status::completed) << writer.error().value_or(ErrorInfo{}).message;

    // ftyp, the moov, the rest of its room, the placeholder of a large mdat header, the media.
    EXPECT_EQ(topLevelBoxes(path), (std::vector<std::string>{"ftyp", "moov", "free", "free", "mdat"}));
    const std::uint32_t ftyp = boxSizeAt(path, 0);
    const std::uint32_t moov = boxSizeAt(path, ftyp);
    // Boxes lie end to end, so each offset is the sum of the sizes before it. The moov and the
    // free box after it together fill exactly the bound computed from the sample count and the
    // avcC size.
    const std::uint32_t room = boxSizeAt(path, ftyp + moov);
    EXPECT_EQ(moov + room, Mpeg4Muxer::movieBoxBound(samples.size(), format->avcC.size()));
    // A box needs 8 bytes for its size and type, so a smaller remainder could not be covered by a
    // free box.
    EXPECT_GE(room, 8u);

    const ReadMovie movie = readMovie(path);
    ASSERT_EQ(movie.packets.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(movie.packets[i].pts, samples[i].presentationTime.value);
        EXPECT_EQ(movie.packets[i].duration, samples[i].duration.value);
        EXPECT_EQ(movie.packets[i].isKeyframe, samples[i].buffer->isKeyframe);
        EXPECT_EQ(movie.packets[i].data, samples[i].buffer->data);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, Mpeg4WriterOnePass,
    ::testing::Values(OnePassCase{"OneSample", 1},
                      // More than any clip holds: its readers refuse more.
                      OnePassCase{"TheMostSamplesAClipMayHold", static_cast<std::size_t>(MediaLimits::maximumFrameCount)}),
    [](const ::testing::TestParamInfo<OnePassCase>& info) { return std::string(info.param.name); });

TEST_F(Mpeg4WriterTest, RefusesASampleBeyondTheExpectedCount) {
    const std::vector<TimedSample> samples = samplesWithDistinctEntries(3);
    Mpeg4Writer writer(path);
    writer.addVideoTrack(sharedSamples().front()->formatDescription);
    // The third sample starts at 40007, after the second at 20000, so its time does move forward
    // and only the announced count stands against it. The refusal comes from append itself and
    // fails the writer.
    writer.expectSampleCount(2);
    ASSERT_TRUE(writer.startWriting());
    writer.startSession(MediaTime{0, kMovieTrackTimescale});
    EXPECT_TRUE(writer.append(samples[0]));
    EXPECT_TRUE(writer.append(samples[1]));
    EXPECT_FALSE(writer.append(samples[2]));
    EXPECT_EQ(writer.status(), Mpeg4Writer::Status::failed);
    ASSERT_TRUE(writer.error());
    EXPECT_EQ(writer.error()->code, AVERROR(EINVAL));
}
