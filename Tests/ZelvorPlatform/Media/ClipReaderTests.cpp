/*
 * Opens small clips, whole, cut off or of other formats, and checks what ClipReader reports and
 * which failure it gives. A ClipDecoder is built on an open reader and turns its samples into NV12
 * frames. Each test starts with a fresh folder holding one generated H.264 clip, and the ffmpeg
 * command line tool makes the formats the fixture writer is not used for. Times are compared in
 * ticks of 1/600000 second, so the checks are exact.
 */
#include "Support/ClipFixture.hpp"
#include "ZelvorPlatform/Media/ClipDecoder.hpp"
#include "ZelvorPlatform/Media/ClipReader.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace zelvor::testing {
namespace {

namespace fs = std::filesystem;

class ClipReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zelvor-clip-reader-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable string, which
        // afterwards names the folder it created.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // Uneven gaps, so times computed from a constant frame rate would not match.
        clip_.times = {0, 0.1, 0.25, 0.4};
        // Comes to 420001 ticks, one more than 0.7 seconds. Rounded to milliseconds it would be
        // 420000, so the extra tick shows which source the end is read from.
        clip_.end = 0.7000016666666667;
        writeFixtureClip(dir_ / "clip.mp4", clip_);
    }
    void TearDown() override { removeTree(dir_); }

    // The arguments pass through a shell, so callers put paths in single quotes. The ASSERT leaves
    // only this helper, and the test body goes on after a failure.
    void ffmpeg(const std::string& arguments) {
        const std::string command = "ffmpeg -nostdin -loglevel error " + arguments;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // Exceptions of other types pass through and fail the test. If nothing is thrown the failure
    // is recorded here, and the value returned only satisfies the signature.
    ClipReadError::Kind readErrorOf(const std::function<void()>& operation) {
        try {
            operation();
        } catch (const ClipReadError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "no ClipReadError";
        return ClipReadError::Kind::decodeFailed;
    }

    fs::path dir_;
    FixtureClip clip_;
};

TEST_F(ClipReaderTest, DescribesTheVideoTrack) {
    ClipReader reader(dir_ / "clip.mp4");
    const ClipTrack& track = reader.videoTrack();
    EXPECT_EQ(track.codec, AV_CODEC_ID_H264);
    EXPECT_EQ(track.width, 64);
    EXPECT_EQ(track.height, 48);
    EXPECT_EQ(track.timeBase.den, 600000);
    // The track's own end, exact to its tick; the container keeps only milliseconds.
    EXPECT_EQ(track.startTicks + track.durationTicks, 420001);
    EXPECT_DOUBLE_EQ(reader.durationSeconds(), 420001.0 / 600000);
    EXPECT_EQ(reader.fileSize(), static_cast<std::int64_t>(fs::file_size(dir_ / "clip.mp4")));

    PacketPtr packet = allocatePacket();
    std::vector<std::int64_t> times;
    while (reader.readSample(*packet)) times.push_back(packet->pts);
    EXPECT_EQ(times, (std::vector<std::int64_t>{0, 60000, 150000, 240000}));
}

TEST_F(ClipReaderTest, DecodesNv12FramesInOrder) {
    ClipReader reader(dir_ / "clip.mp4");
    ClipDecoder decoder(reader);
    std::vector<std::int64_t> times;
    int index = 0;
    while (FramePtr frame = decoder.nextFrame()) {
        EXPECT_EQ(frame->format, AV_PIX_FMT_NV12);
        EXPECT_EQ(frame->color_range, AVCOL_RANGE_MPEG);
        const FixtureColour expected = fixtureColour(index++);
        const std::uint8_t* luma = frame->data[0] + 20 * frame->linesize[0] + 30;
        // Row 10 of the half-height chroma plane belongs to luma row 20, and byte 30 starts the Cb
        // and Cr pair for columns 30 and 31.
        const std::uint8_t* chroma = frame->data[1] + 10 * frame->linesize[1] + 30;
        EXPECT_NEAR(luma[0], expected.y, 3);
        EXPECT_NEAR(chroma[0], expected.cb, 3);
        EXPECT_NEAR(chroma[1], expected.cr, 3);
        times.push_back(frame->pts);
    }
    EXPECT_EQ(times, (std::vector<std::int64_t>{0, 60000, 150000, 240000}));
    // The loop already ended on a null frame, so asking again after the end has to give null once
    // more.
    EXPECT_EQ(decoder.nextFrame(), nullptr);
}

TEST_F(ClipReaderTest, ACutOffFileIsAFailureNotAnEnd) {
    FixtureClip clip;
    clip.times = steadyTimes(2.0, 30);
    clip.end = 2.0;
    const fs::path path = dir_ / "cut.mp4";
    writeFixtureClip(path, clip);
    // The reader still opens the shortened file and serves samples until it reaches the missing
    // part. That has to be an error, as a plain end would pass for a shorter clip.
    fs::resize_file(path, fs::file_size(path) * 2 / 3);
    ClipReader reader(path);
    PacketPtr packet = allocatePacket();
    int samples = 0;
    const auto kind = readErrorOf([&] {
        while (reader.readSample(*packet)) ++samples;
    });
    EXPECT_EQ(kind, ClipReadError::Kind::truncated);
    EXPECT_GT(samples, 10);
    EXPECT_LT(samples, 60);
}

TEST_F(ClipReaderTest, RefusesLinksAndOtherItems) {
    fs::create_symlink(dir_ / "clip.mp4", dir_ / "link.mp4");
    fs::create_directory(dir_ / "folder.mp4");
    // A FIFO without a writer would block an ordinary open for reading, so this case also shows
    // that the reader does not wait on it.
    ASSERT_EQ(::mkfifo((dir_ / "fifo.mp4").c_str(), 0600), 0);
    for (const char* name : {"link.mp4", "folder.mp4", "fifo.mp4"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(readErrorOf([&] { ClipReader reader(dir_ / name); }), ClipReadError::Kind::notRegularFile);
    }
    EXPECT_THROW(ClipReader(dir_ / "missing.mp4"), PlatformError);
}

TEST_F(ClipReaderTest, OnlyTheMpeg4DemuxerReadsTheFile) {
    // Copying the stream keeps the same H.264 data, so only the container can be the reason for
    // the refusal.
    ffmpeg("-i '" + (dir_ / "clip.mp4").string() + "' -c copy -f matroska -y '" + (dir_ / "clip.mkv").string() + "'");
    ffmpeg("-i '" + (dir_ / "clip.mp4").string() + "' -c copy -f h264 -y '" + (dir_ / "clip.h264").string() + "'");
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // reader opens it.
    std::ofstream(dir_ / "text.mp4") << "not a movie";
    for (const char* name : {"clip.mkv", "clip.h264", "text.mp4"}) {
        SCOPED_TRACE(name);
        try {
            ClipReader reader(dir_ / name);
            ADD_FAILURE() << "opened";
        } catch (const PlatformError& error) {
            EXPECT_EQ(error.info().domain, kClipReaderErrorDomain);
        }
    }
}

TEST_F(ClipReaderTest, TellsMissingVideoAndOtherCodecsApart) {
    ffmpeg("-f lavfi -i anullsrc=r=48000:cl=mono -t 1 -c:a aac -y '" + (dir_ / "audio.mp4").string() + "'");
    ClipReader audio(dir_ / "audio.mp4");
    EXPECT_FALSE(audio.hasVideoTrack());
    EXPECT_NEAR(audio.durationSeconds(), 1.0, 0.05);
    // A clip with only sound opens and has a length. The error comes when the video track is asked
    // for.
    EXPECT_EQ(readErrorOf([&] { audio.videoTrack(); }), ClipReadError::Kind::noVideoTrack);

    ffmpeg("-f lavfi -i color=c=red:s=64x48:r=10 -t 1 -c:v mpeg4 -y '" + (dir_ / "mpeg4.mp4").string() + "'");
    ClipReader other(dir_ / "mpeg4.mp4");
    // The reader accepts this clip too, and it is the decoder that turns the codec down.
    EXPECT_EQ(readErrorOf([&] { ClipDecoder decoder(other); }), ClipReadError::Kind::unsupportedCodec);
}

TEST_F(ClipReaderTest, FullRangeFramesComeOutInVideoRange) {
    ffmpeg("-f lavfi -i color=c=white:s=64x48:r=10 -t 0.5 -vf format=yuvj420p -c:v libx264 -preset ultrafast -y '" +
           (dir_ / "full.mp4").string() + "'");
    ClipReader reader(dir_ / "full.mp4");
    ClipDecoder decoder(reader);
    FramePtr frame = decoder.nextFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->format, AV_PIX_FMT_NV12);
    EXPECT_EQ(frame->color_range, AVCOL_RANGE_MPEG);
    // White is 255 in full range and 16 + 219 = 235 in video range, so an unconverted frame would
    // miss by 20.
    EXPECT_NEAR(frame->data[0][20 * frame->linesize[0] + 20], 235, 3);
}

} // namespace
} // namespace zelvor::testing
