#pragma once
#include "ZelvorPlatform/Media/FFmpegSupport.hpp"
#include "ZelvorPlatform/Media/H264Bitstream.hpp"
#include "ZelvorPlatform/Media/VideoEncoderSession.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvor {

// One opened libavcodec H.264 encoder, used by a single thread: h264_vaapi on
// a render node, or libx264. It takes NV12 frames and gives Annex-B packets,
// in input order (no B-frames).
class H264Codec {
public:
    // The encoder to open: a VA-API render node, or libx264 when empty.
    struct Backend {
        std::string renderNode;
        bool isHardware() const { return !renderNode.empty(); }
    };

    // The first backend that opens: each render node of the settings' directory
    // in name order, then libx264. Failed nodes are logged. Throws a
    // PlatformError (kEncoderErrorDomain, AVERROR code) when libx264 fails too.
    static std::unique_ptr<H264Codec> openFirstAvailable(const VideoEncoderSettings& settings, VideoColour colour);
    // Exactly this backend; throws a PlatformError when it does not open.
    static std::unique_ptr<H264Codec> open(const VideoEncoderSettings& settings, VideoColour colour,
                                           const Backend& backend);

    // renderD* entries of a directory, sorted; none when it cannot be read.
    static std::vector<std::string> renderNodes(const std::string& directory);

    ~H264Codec();
    H264Codec(const H264Codec&) = delete;
    H264Codec& operator=(const H264Codec&) = delete;

    const Backend& backend() const { return backend_; }
    std::string name() const;
    VideoColour colour() const { return colour_; }
    // The SPS and PPS NAL units of the stream, from the encoder's global header.
    const std::vector<h264::Bytes>& parameterSets() const { return parameterSets_; }
    const h264::Bytes& avcC() const { return avcC_; }

    // Hands one frame to the encoder at `pts` (1/600000 s ticks, increasing).
    // Throws a PlatformError with the AVERROR code.
    void send(const std::shared_ptr<const VideoFrame>& frame, std::int64_t pts, bool keyframe);
    // Asks the encoder to give up every frame it holds; it takes no frame after.
    void beginDrain();
    // The next finished packet, or null when the encoder has none ready.
    PacketPtr receive();

private:
    H264Codec(VideoColour colour, Backend backend);
    void configureCommon(const VideoEncoderSettings& settings);
    void openX264(const VideoEncoderSettings& settings);
    void openVaapi(const VideoEncoderSettings& settings);
    void readParameterSets();
    FramePtr wrap(const std::shared_ptr<const VideoFrame>& frame) const;
    FramePtr upload(FramePtr software) const;

    VideoColour colour_;
    Backend backend_;
    BufferRefPtr device_;
    CodecContextPtr context_;
    std::vector<h264::Bytes> parameterSets_;
    h264::Bytes avcC_;
};

} // namespace zelvor
