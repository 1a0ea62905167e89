/*
 * Opens an X display through FFmpeg's x11grab device and hands out its raw pictures without
 * copying them. The constructor loads the device library, makes the watching connection, opens the
 * input and records the picture's layout, in that order. Each read() then releases the previous
 * picture, grabs the next, and checks the connection before it trusts the result. Failures leave
 * as PlatformError, with one code for a display that cannot be opened and another for one lost
 * later.
 */
#include "ZelvorPlatform/X11/X11GrabReader.hpp"
#include "ZelvorPlatform/Media/MediaLibraryLog.hpp"

#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/X11/ScreenErrorCodes.hpp"

extern "C" {
#include <libavdevice/version_major.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/time.h>
}
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <xcb/xcb.h>

namespace zelvor {

namespace {

PlatformError screenInputError(ScreenInputError code, const std::string& message) {
    return PlatformError(std::string(kScreenInputErrorDomain), static_cast<long>(errorCode(code)), message);
}

std::string avErrorText(int status) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    return text;
}

// libavdevice is loaded when a grab is first opened, not linked: it brings
// some seventy libraries (sound servers, SDL, the filter graph and its speech
// voices) that the default screen stream never uses, about 4 MiB of private
// pages and 12 MiB of shared ones. It stays loaded: the formats it registers
// live in it.
bool registerDevices() {
    // The major version comes from the headers this was built with, so the library loaded has the
    // matching binary interface.
    const std::string name = "libavdevice.so." + std::to_string(LIBAVDEVICE_VERSION_MAJOR);
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return false;
    void* symbol = dlsym(library, "avdevice_register_all");
    if (!symbol) return false;
    // The bytes are copied because C++ does not guarantee a cast from an object pointer to a
    // function pointer.
    void (*registerAll)();
    std::memcpy(&registerAll, &symbol, sizeof registerAll);
    registerAll();
    return true;
}

// The static is initialised once, even with several threads arriving together. A failed load is
// remembered too, so later readers get null without another try.
const AVInputFormat* x11grabFormat() {
    static const bool registered = registerDevices();
    return registered ? av_find_input_format("x11grab") : nullptr;
}

// The caller owns the returned dictionary and has to free it. A region of 1920x1080 at 15 frames
// per second becomes video_size "1920x1080" and framerate "15".
AVDictionary* grabOptions(const X11GrabReader::Options& options) {
    AVDictionary* dictionary = nullptr;
    const auto set = [&](const char* key, const std::string& value) {
        av_dict_set(&dictionary, key, value.c_str(), 0);
    };
    set("framerate", std::to_string(options.framesPerSecond));
    set("video_size", std::to_string(options.region.width) + "x" + std::to_string(options.region.height));
    set("grab_x", std::to_string(options.region.x));
    set("grab_y", std::to_string(options.region.y));
    set("draw_mouse", options.drawsCursor ? "1" : "0");
    return dictionary;
}

// The display name x11grab and xcb are given: the option, else $DISPLAY.
std::string resolvedDisplayName(const std::string& displayName) {
    if (!displayName.empty()) return displayName;
    const char* environment = std::getenv("DISPLAY");
    return environment ? environment : "";
}

} // namespace

// When a constructor throws, the destructor does not run, so each failure below releases what was
// opened before it.
X11GrabReader::X11GrabReader(const Options& options) {
    const std::string display = resolvedDisplayName(options.displayName);
    if (display.empty()) throw screenInputError(ScreenInputError::deviceNotConnected, "No X display is set.");
    const AVInputFormat* format = x11grabFormat();
    if (!format) throw screenInputError(ScreenInputError::deviceNotConnected, "The x11grab input is not available.");

    // xcb_connect does not return null on failure: it returns a connection in an error state,
    // which still has to be disconnected.
    watch_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(watch_)) {
        xcb_disconnect(watch_);
        watch_ = nullptr;
        throw screenInputError(ScreenInputError::deviceNotConnected,
                               "Cannot connect to the X display " + display + ".");
    }

    AVDictionary* dictionary = grabOptions(options);
    routeMediaLibraryLog();
    const int opened = avformat_open_input(&input_, display.c_str(), format, &dictionary);
    // The open call leaves the options it did not use in the dictionary, so it is freed on success
    // and failure alike.
    av_dict_free(&dictionary);
    // A failed open frees the format context and leaves input_ null, so only the watching
    // connection remains to be closed.
    if (opened < 0) {
        xcb_disconnect(watch_);
        watch_ = nullptr;
        throw screenInputError(ScreenInputError::deviceNotConnected,
                               "Cannot grab the X display " + display + ": " + avErrorText(opened) + ".");
    }
    const AVCodecParameters* parameters = input_->nb_streams > 0 ? input_->streams[0]->codecpar : nullptr;
    // Later code reads the packet bytes directly as pixels, so a compressed stream or an empty
    // size cannot be used.
    if (!parameters || parameters->codec_id != AV_CODEC_ID_RAWVIDEO || parameters->width <= 0 ||
        parameters->height <= 0) {
        avformat_close_input(&input_);
        xcb_disconnect(watch_);
        watch_ = nullptr;
        throw screenInputError(ScreenInputError::deviceNotConnected, "The X display delivers no usable picture.");
    }
    width_ = parameters->width;
    height_ = parameters->height;
    pixelFormat_ = parameters->format;
    // Bytes in one row without padding, such as 1366 * 4 = 5464 for a 32-bit format. An error
    // comes back negative and is caught in read().
    stride_ = av_image_get_linesize(static_cast<AVPixelFormat>(pixelFormat_), width_, 0);
    packet_ = av_packet_alloc();
}

X11GrabReader::~X11GrabReader() {
    av_packet_free(&packet_);
    avformat_close_input(&input_);
    if (watch_) xcb_disconnect(watch_);
}

// Polling does not block. Each event is allocated by xcb and owned by the caller, so it is freed
// even though its content is of no interest.
bool X11GrabReader::connectionAlive() {
    // Reading events is what notices a closed socket.
    while (xcb_generic_event_t* event = xcb_poll_for_event(watch_)) std::free(event);
    return xcb_connection_has_error(watch_) == 0;
}

void X11GrabReader::failLost(const std::string& detail) {
    throw screenInputError(ScreenInputError::deviceWasDisconnected, "The X display stopped delivering: " + detail);
}

std::optional<X11GrabReader::Picture> X11GrabReader::read() {
    // This ends the life of the picture returned last time, whose data pointer refers to this
    // packet.
    av_packet_unref(packet_);
    const int status = av_read_frame(input_, packet_);
    // Checked ahead of the status, because a grab can still report success once the server is
    // gone.
    if (!connectionAlive()) failLost("the connection to the X server was lost.");
    if (status == AVERROR(EAGAIN)) return std::nullopt;
    if (status < 0) failLost(avErrorText(status) + ".");
    // The product is computed in 64 bits so a large screen cannot overflow it; 1920x1080 at 4
    // bytes needs 8,294,400 bytes.
    if (stride_ <= 0 || packet_->size < static_cast<long long>(stride_) * height_)
        failLost("a grabbed picture was incomplete.");
    double age = 0;
    // Both times are in microseconds, so a difference of 4000 gives 0.004 seconds. If the wall
    // clock was set back the difference is negative and counts as 0, as does a missing timestamp.
    if (packet_->pts != AV_NOPTS_VALUE) age = std::max(0.0, static_cast<double>(av_gettime() - packet_->pts) / 1e6);
    return Picture{packet_->data, stride_, age};
}

} // namespace zelvor
