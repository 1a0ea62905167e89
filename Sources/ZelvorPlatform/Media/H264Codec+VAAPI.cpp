/*
 * Supplies the VA-API half of H264Codec: it lists the render nodes, opens h264_vaapi on one of
 * them and copies frames into GPU surfaces. The device comes first, then a surface pool on that
 * device, then the codec context that refers to the pool. Uploading draws its surfaces from the
 * pool through the open context, so it works only after opening has succeeded.
 */
#include "ZelvorPlatform/Media/H264Codec.hpp"

#include <algorithm>
#include <dirent.h>
#include <memory>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

namespace zelvor {

namespace {

constexpr int kSurfacePoolSize = 8;

struct DirectoryCloser {
    void operator()(DIR* directory) const { closedir(directory); }
};

} // namespace

std::vector<std::string> H264Codec::renderNodes(const std::string& directory) {
    std::vector<std::string> nodes;
    std::unique_ptr<DIR, DirectoryCloser> dir(opendir(directory.c_str()));
    // A directory that cannot be opened counts as having no nodes, which leads openFirstAvailable
    // to libx264.
    if (!dir) return nodes;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name.rfind("renderD", 0) == 0) nodes.push_back(directory + "/" + name);
    }
    // readdir promises no order; sorting makes the choice of device repeatable, with renderD128
    // tried before renderD129.
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

void H264Codec::openVaapi(const VideoEncoderSettings& settings) {
    AVBufferRef* device = nullptr;
    checkAv(av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, backend_.renderNode.c_str(), nullptr, 0),
            kEncoderErrorDomain, "Opening the VA-API device " + backend_.renderNode);
    device_.reset(device);

    const AVCodec* codec = avcodec_find_encoder_by_name("h264_vaapi");
    if (!codec) throw avError(kEncoderErrorDomain, AVERROR_ENCODER_NOT_FOUND, "Finding h264_vaapi");

    BufferRefPtr frames(av_hwframe_ctx_alloc(device_.get()));
    if (!frames) throw std::bad_alloc();
    auto* framesContext = reinterpret_cast<AVHWFramesContext*>(frames->data);
    framesContext->format = AV_PIX_FMT_VAAPI;
    framesContext->sw_format = AV_PIX_FMT_NV12;
    framesContext->width = settings.width;
    framesContext->height = settings.height;
    framesContext->initial_pool_size = kSurfacePoolSize;
    checkAv(av_hwframe_ctx_init(frames.get()), kEncoderErrorDomain, "Creating VA-API surfaces");

    context_ = allocateCodecContext(codec);
    configureCommon(settings);
    AVCodecContext* c = context_.get();
    c->pix_fmt = AV_PIX_FMT_VAAPI;
    // The context gets a reference of its own, as the local one goes away on return. It must be
    // set before avcodec_open2, which takes the surface format from it.
    c->hw_frames_ctx = av_buffer_ref(frames.get());
    if (!c->hw_frames_ctx) throw std::bad_alloc();
    av_opt_set(c->priv_data, "rc_mode", "VBR", 0);
    // One frame in the hardware at a time: its packet comes back before the next frame goes in.
    av_opt_set(c->priv_data, "async_depth", "1", 0);
    checkAv(avcodec_open2(c, codec, nullptr), kEncoderErrorDomain, "Opening h264_vaapi");
}

FramePtr H264Codec::upload(FramePtr software) const {
    FramePtr surface = allocateFrame();
    checkAv(av_hwframe_get_buffer(context_->hw_frames_ctx, surface.get(), 0), kEncoderErrorDomain,
            "Getting a VA-API surface");
    checkAv(av_hwframe_transfer_data(surface.get(), software.get(), 0), kEncoderErrorDomain,
            "Uploading a frame to VA-API");
    // The transfer moves pixels only. Without this the surface would lose the pts and the keyframe
    // request that send put on the software frame.
    checkAv(av_frame_copy_props(surface.get(), software.get()), kEncoderErrorDomain, "Copying frame properties");
    return surface;
}

} // namespace zelvor
