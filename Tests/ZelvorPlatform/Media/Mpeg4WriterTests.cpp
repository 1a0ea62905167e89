#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Media/Mpeg4Muxer.hpp"
#include "ZelvorPlatform/Media/Mpeg4Writer.hpp"
#include "Support/EncodedSamples.hpp"
#include "Support/MovieInspection.hpp"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

using namespace zelvor;
using namespace zelvor::testing;
namespace fs = std::filesystem;

namespace {

// Counts callbacks from the writer's thread and lets the test wait for them.
class Signal {
public:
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

const std::vector<std::shared_ptr<const VideoSampleBuffer>>& sharedSamples() {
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
        Signal ready;
        writer.requestMediaDataWhenReady(ready.callback());
        std::size_t next = 0;
        int seen = 1;
        while (next < samples.size()) {
            ASSERT_TRUE(ready.waitFor(seen));
            seen = ready.count() + 1;
            while (writer.isReadyForMoreMediaData() && next < samples.size()) {
                TimedSample copy;
                ASSERT_EQ(copyWithTiming(samples[next], samples[next]->presentationTime, samples[next]->duration, copy), 0);
                ASSERT_TRUE(writer.append(copy));
                ++next;
            }
        }
        Signal done;
        writer.endSession(MediaTime{start.converted(kMovieTrackTimescale).value + 2 * kMovieTrackTimescale,
                                    kMovieTrackTimescale});
        writer.finishWriting(done.callback());
        ASSERT_TRUE(done.waitFor(1));
    }

    fs::path root;
    fs::path path;
};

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
    const std::vector<Case> cases = {
        {"existing file", [&] { std::ofstream(path) << "old clip"; }, EEXIST},
        {"link to a file", [&] { fs::create_symlink(target, path); }, EEXIST},
        {"dangling link", [&] { fs::create_symlink(root / "missing.mp4", path); }, EEXIST},
        {"missing directory", [&] { path = root / "absent" / "clip.mp4"; }, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        path = root / "clip.mp4";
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
    EXPECT_EQ(copyWithTiming(sample, MediaTime{-1, kEngineTimescale}, tick, copy), AVERROR(EINVAL));
    EXPECT_EQ(copyWithTiming(sample, zero, zero, copy), AVERROR(EINVAL));
}

TEST_F(Mpeg4WriterTest, CancellingStopsTheWriterBeforeItReturns) {
    const auto& samples = sharedSamples();
    Mpeg4Writer writer(path);
    writer.addVideoTrack(samples.front()->formatDescription);
    ASSERT_TRUE(writer.startWriting());
    writer.startSession(samples.front()->presentationTime);
    Signal ready;
    writer.requestMediaDataWhenReady(ready.callback());
    std::size_t appended = 0;
    for (; appended < samples.size() && writer.isReadyForMoreMediaData(); ++appended) {
        TimedSample copy;
        ASSERT_EQ(copyWithTiming(samples[appended], samples[appended]->presentationTime, samples[appended]->duration,
                                 copy), 0);
        ASSERT_TRUE(writer.append(copy));
    }
    EXPECT_EQ(appended, Mpeg4Writer::kQueueCapacity) << "the queue fills before the thread drains it all";
    writer.cancelWriting();
    EXPECT_EQ(writer.status(), Mpeg4Writer::Status::cancelled);
    EXPECT_FALSE(writer.isReadyForMoreMediaData());
    TimedSample late;
    ASSERT_EQ(copyWithTiming(samples.back(), samples.back()->presentationTime, samples.back()->duration, late), 0);
    EXPECT_FALSE(writer.append(late));
    // The writer's thread has ended: the caller can remove the directory at once.
    const int reportsAtCancel = ready.count();
    const auto size = fs::file_size(path);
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
    Mpeg4Muxer muxer(std::move(full), "/dev/full", *sharedSamples().front()->formatDescription);
    try {
        muxer.writeHeader();
        FAIL() << "the header was written";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.info().domain, kMovieWriterErrorDomain);
        EXPECT_EQ(error.info().code, AVERROR(ENOSPC));
    }
}
