/*
 * Checks the FFmpeg glue from three sides: a negative return code becomes a PlatformError with
 * domain, code and text; the owning pointers take FFmpeg objects and give them back; and av_log
 * output ends up in a log sink. The first two tests keep to local objects and one temporary file.
 * The third installs a sink that av_log reaches without any handle, and takes it out again before
 * reading what it gathered.
 */
#include "ZelvorPlatform/Media/FFmpegSupport.hpp"
#include "ZelvorPlatform/Media/MediaLibraryLog.hpp"

extern "C" {
#include <libavutil/log.h>
}

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace zelvor;

TEST(FFmpegSupport, TurnsAvErrorsIntoPlatformErrors) {
    // A result that is not negative passes through unchanged, so a call that returns a count can
    // be wrapped in place.
    EXPECT_EQ(checkAv(7, "Zelvornic.Test", "Reading"), 7);
    try {
        checkAv(AVERROR(ENOENT), "Zelvornic.Test", "Opening clip.mp4");
        FAIL() << "no error thrown";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.info().domain, "Zelvornic.Test");
        EXPECT_EQ(error.info().code, AVERROR(ENOENT));
        EXPECT_STREQ(error.what(), "Opening clip.mp4: No such file or directory");
    }
    // AVERROR_INVALIDDATA is FFmpeg's own code, not an errno value, so its text has to come from
    // FFmpeg. avErrorInfo only builds the description and does not throw.
    EXPECT_EQ(avErrorInfo("D", AVERROR_INVALIDDATA, "Decoding").message,
              "Decoding: Invalid data found when processing input");
}

TEST(FFmpegSupport, OwnersReleaseWhatTheyHold) {
    // Leaks show under the sanitizer build; here each owner must take its object.
    PacketPtr packet = allocatePacket();
    ASSERT_EQ(av_new_packet(packet.get(), 64), 0);
    FramePtr frame = allocateFrame();
    // av_frame_get_buffer works out the planes from format, width and height, so these three must
    // be set before it.
    frame->format = AV_PIX_FMT_NV12;
    frame->width = 64;
    frame->height = 32;
    ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    CodecContextPtr context = allocateCodecContext(avcodec_find_decoder(AV_CODEC_ID_H264));
    AVDictionary* raw = nullptr;
    // av_dict_set allocates the dictionary when the pointer is null, so the owner can take it only
    // after this call.
    av_dict_set(&raw, "key", "value", 0);
    DictionaryPtr dictionary(raw);

    const auto path = std::filesystem::temp_directory_path() / ("zelvor-ffmpeg-" + std::to_string(getpid()) + ".mp4");
    AVFormatContext* output = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&output, nullptr, "mp4", path.c_str()), 0);
    OutputFormatContextPtr muxer(output);
    // avformat_free_context alone would leave pb open, so releasing the muxer has to close the
    // file as well.
    ASSERT_GE(avio_open(&muxer->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
    muxer.reset(); // closes the file it opened
    EXPECT_TRUE(std::filesystem::exists(path));

    AVFormatContext* input = nullptr;
    // A failed open leaves the pointer null, so the owner must accept null and test as empty.
    EXPECT_LT(avformat_open_input(&input, "/nonexistent/clip.mp4", nullptr, nullptr), 0);
    InputFormatContextPtr demuxer(input);
    EXPECT_FALSE(demuxer);
    std::filesystem::remove(path);
}

// The media libraries speak through our log, one line a message, never on stderr.
TEST(FFmpegSupport, TheMediaLibrariesMessagesGoToOurLog) {
    const auto sink = std::make_shared<MemoryLogSink>();
    setMediaLibraryLogSink(sink);
    av_log(nullptr, AV_LOG_ERROR, "an error %d\n", 1);
    // No newline yet, so this text is held until the next call ends the line; the two calls make
    // one entry.
    av_log(nullptr, AV_LOG_WARNING, "a warning ");
    av_log(nullptr, AV_LOG_WARNING, "in two parts\n");
    av_log(nullptr, AV_LOG_INFO, "a notice\n");
    av_log(nullptr, AV_LOG_VERBOSE, "chatter\n");
    av_log(nullptr, AV_LOG_DEBUG, "more chatter\n");
    setMediaLibraryLogSink(nullptr);
    const auto entries = sink->entries();
    // Six calls leave two entries: the error and the joined warning. The notice and both kinds of
    // chatter are dropped.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, "an error 1");
    EXPECT_EQ(entries[0].level, LogLevel::error);
    EXPECT_EQ(entries[1].message, "a warning in two parts");
    // A library warning is recorded one step lower, as info.
    EXPECT_EQ(entries[1].level, LogLevel::info);
    for (const auto& entry : entries)
        EXPECT_EQ(entry.category, "ffmpeg");
}
