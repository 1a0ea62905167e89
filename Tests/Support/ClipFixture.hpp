#pragma once
// Small H.264 MPEG-4 clips made at test time with libx264 and libavformat:
// one solid colour per frame, so a decoded frame tells which source frame it
// was, and exact frame times in the file's own timescale, so the clip's timing
// is what the test says (first frame at 0, each frame lasting until the next,
// the last until the clip's end, as the capture's exporter writes them).

#include "ZelvorPlatform/Media/FFmpegSupport.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace zelvor::testing {

// A solid colour in 8-bit video-range YCbCr.
struct FixtureColour {
    std::uint8_t y = 16;
    std::uint8_t cb = 128;
    std::uint8_t cr = 128;
    friend bool operator==(const FixtureColour&, const FixtureColour&) = default;
};

// A colour that differs clearly from those of the neighbouring indexes.
inline FixtureColour fixtureColour(int index) {
    const int i = index % 64;
    return FixtureColour{static_cast<std::uint8_t>(20 + (i * 37) % 200), static_cast<std::uint8_t>(40 + (i * 53) % 170),
                         static_cast<std::uint8_t>(40 + (i * 71) % 170)};
}

struct FixtureClip {
    int width = 64;
    int height = 48;
    std::int32_t timescale = 600000;
    // Frame times in seconds; frame i gets fixtureColour(i).
    std::vector<double> times;
    // Where the last frame ends.
    double end = 0;
    // Decode times in ticks instead of the presentation times (for clips
    // whose presentation times repeat).
    std::optional<std::vector<std::int64_t>> decodeTicks;
    int keyframeInterval = 15;
    bool editList = false;
    std::optional<std::int32_t> displayRotation; // degrees, as a display matrix
};

// Frames at a steady rate from 0 to `end`.
inline std::vector<double> steadyTimes(double end, double framesPerSecond) {
    std::vector<double> times;
    for (int i = 0; i / framesPerSecond < end - 1e-9; ++i) times.push_back(i / framesPerSecond);
    return times;
}

// FFmpeg's progress notes would drown the test output.
inline const bool kQuietFfmpeg = (av_log_set_level(AV_LOG_ERROR), true);

inline void fixtureCheck(int code, const char* what) {
    if (code < 0) throw std::runtime_error(std::string("clip fixture: ") + what + ": " + avErrorText(code));
}

struct FixturePackets {
    std::vector<PacketPtr> packets;
    std::vector<std::uint8_t> extradata;
};

inline FixturePackets encodeFixtureFrames(const FixtureClip& clip) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) throw std::runtime_error("clip fixture: no libx264");
    CodecContextPtr encoder = allocateCodecContext(codec);
    encoder->width = clip.width;
    encoder->height = clip.height;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->time_base = AVRational{1, 30};
    encoder->framerate = AVRational{30, 1};
    encoder->gop_size = clip.keyframeInterval;
    encoder->max_b_frames = 0;
    encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    encoder->color_range = AVCOL_RANGE_MPEG;
    encoder->thread_count = 1;
    av_opt_set(encoder->priv_data, "preset", "ultrafast", 0);
    av_opt_set(encoder->priv_data, "tune", "zerolatency", 0);
    av_opt_set(encoder->priv_data, "crf", "12", 0);
    fixtureCheck(avcodec_open2(encoder.get(), codec, nullptr), "open libx264");

    FixturePackets result;
    result.extradata.assign(encoder->extradata, encoder->extradata + encoder->extradata_size);
    auto drain = [&] {
        for (;;) {
            PacketPtr packet = allocatePacket();
            const int code = avcodec_receive_packet(encoder.get(), packet.get());
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return;
            fixtureCheck(code, "receive packet");
            result.packets.push_back(std::move(packet));
        }
    };
    for (std::size_t i = 0; i < clip.times.size(); ++i) {
        FramePtr frame = allocateFrame();
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = clip.width;
        frame->height = clip.height;
        fixtureCheck(av_frame_get_buffer(frame.get(), 0), "frame buffer");
        const FixtureColour colour = fixtureColour(static_cast<int>(i));
        const std::uint8_t values[3] = {colour.y, colour.cb, colour.cr};
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane == 0 ? clip.height : clip.height / 2;
            const int columns = plane == 0 ? clip.width : clip.width / 2;
            for (int row = 0; row < rows; ++row)
                std::fill_n(frame->data[plane] + row * frame->linesize[plane], columns, values[plane]);
        }
        frame->pts = static_cast<std::int64_t>(i);
        fixtureCheck(avcodec_send_frame(encoder.get(), frame.get()), "send frame");
        drain();
    }
    fixtureCheck(avcodec_send_frame(encoder.get(), nullptr), "flush");
    drain();
    if (result.packets.size() != clip.times.size()) throw std::runtime_error("clip fixture: encoder lost frames");
    return result;
}

// Writes the clip; throws when FFmpeg refuses it (so a fixture for a broken
// clip shows what the muxer itself allows).
inline void writeFixtureClip(const std::filesystem::path& path, const FixtureClip& clip) {
    FixturePackets encoded = encodeFixtureFrames(clip);

    AVFormatContext* raw = nullptr;
    fixtureCheck(avformat_alloc_output_context2(&raw, nullptr, "mp4", path.c_str()), "output context");
    OutputFormatContextPtr output(raw);
    AVStream* stream = avformat_new_stream(output.get(), nullptr);
    if (!stream) throw std::runtime_error("clip fixture: no stream");
    stream->time_base = AVRational{1, clip.timescale};
    AVCodecParameters* parameters = stream->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = AV_CODEC_ID_H264;
    parameters->width = clip.width;
    parameters->height = clip.height;
    parameters->format = AV_PIX_FMT_YUV420P;
    parameters->color_range = AVCOL_RANGE_MPEG;
    const auto extradataSize = static_cast<int>(encoded.extradata.size());
    parameters->extradata = static_cast<std::uint8_t*>(av_mallocz(extradataSize + AV_INPUT_BUFFER_PADDING_SIZE));
    std::copy(encoded.extradata.begin(), encoded.extradata.end(), parameters->extradata);
    parameters->extradata_size = extradataSize;
    if (clip.displayRotation) {
        auto* matrix = reinterpret_cast<std::int32_t*>(av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 36));
        if (!matrix) throw std::runtime_error("clip fixture: no display matrix");
        av_display_rotation_set(matrix, *clip.displayRotation);
    }
    fixtureCheck(avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE), "open file");
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "+faststart", 0);
    if (!clip.editList) av_dict_set(&options, "use_editlist", "0", 0);
    const int header = avformat_write_header(output.get(), &options);
    av_dict_free(&options);
    fixtureCheck(header, "write header");

    const auto ticks = [&](double seconds) {
        return static_cast<std::int64_t>(std::llround(seconds * clip.timescale));
    };
    for (std::size_t i = 0; i < encoded.packets.size(); ++i) {
        AVPacket* packet = encoded.packets[i].get();
        const std::int64_t pts = ticks(clip.times[i]);
        const std::int64_t next = i + 1 < encoded.packets.size() ? ticks(clip.times[i + 1]) : ticks(clip.end);
        packet->pts = pts;
        packet->dts = clip.decodeTicks ? (*clip.decodeTicks)[i] : pts;
        packet->duration = std::max<std::int64_t>(next - pts, 1);
        packet->stream_index = stream->index;
        av_packet_rescale_ts(packet, AVRational{1, clip.timescale}, stream->time_base);
        fixtureCheck(av_interleaved_write_frame(output.get(), packet), "write packet");
    }
    fixtureCheck(av_write_trailer(output.get()), "write trailer");
}

} // namespace zelvor::testing
