#pragma once
#include "ZelvorPlatform/Media/ClipReader.hpp"
#include "ZelvorPlatform/Media/FFmpegSupport.hpp"

#include <cstdint>
#include <filesystem>
#include <map>

namespace zelvor {

// Encodes the frames of a selected interval with libx264 into a new MPEG-4
// file: one H.264 track of the source track's size and display matrix,
// 4 Mbit/s on average, no B-frames, a keyframe at least every 30 frames, the
// moov box at the front. Each frame is written with the exact time and
// duration it is given, in ticks of 1/timescale s.
//
// Failures are CaptureReviewErrors: invalidRecording when the encoder cannot
// take frames of the track's size, exportFailed when writing does not start
// or a frame, the encoder's flush or the file's end cannot be written. A
// failure to create the file passes through.
class SelectionWriter {
public:
    SelectionWriter(const std::filesystem::path& destination, const ClipTrack& track, std::int64_t timescale);
    ~SelectionWriter();
    SelectionWriter(const SelectionWriter&) = delete;
    SelectionWriter& operator=(const SelectionWriter&) = delete;

    // `image` is an NV12 frame of the track's size; pts must increase.
    void write(const AVFrame& image, std::int64_t pts, std::int64_t duration);
    // Flushes the encoder, ends the file and flushes it to disk.
    void finish();

private:
    void openEncoder(const ClipTrack& track);
    void openFile(const ClipTrack& track);
    void drainEncoder();

    std::filesystem::path destination_;
    std::int64_t timescale_;
    CodecContextPtr encoder_;
    OutputFormatContextPtr output_;
    AVStream* stream_ = nullptr;
    PacketPtr packet_;
    // The durations of frames the encoder still holds, by pts.
    std::map<std::int64_t, std::int64_t> pendingDurations_;
    bool finished_ = false;
};

} // namespace zelvor
