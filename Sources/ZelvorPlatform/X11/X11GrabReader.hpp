#pragma once
#include "ZelvorPlatform/X11/DisplayInfo.hpp"

#include <cstdint>
#include <optional>
#include <string>

struct AVFormatContext;
struct AVPacket;
struct xcb_connection_t;

namespace zelvor {

// One x11grab input of libavdevice, plus a connection of our own to the same
// X server that tells when the server has gone: x11grab keeps handing out the
// last shared-memory picture after its connection died.
class X11GrabReader {
public:
    struct Options {
        std::string displayName; // empty: $DISPLAY
        DisplayBounds region;
        int framesPerSecond = 15;
        bool drawsCursor = true;
    };

    // A grabbed picture, valid until the next read.
    struct Picture {
        const std::uint8_t* data = nullptr;
        int stride = 0;
        // How long ago, by the wall clock x11grab stamps with, it was grabbed.
        double ageSeconds = 0;
    };

    // Opens the input; throws PlatformError of the screen input's domain with
    // deviceNotConnected when the display cannot be grabbed.
    explicit X11GrabReader(const Options& options);
    ~X11GrabReader();
    X11GrabReader(const X11GrabReader&) = delete;
    X11GrabReader& operator=(const X11GrabReader&) = delete;

    // Blocks until x11grab's next frame time. Absent when no picture was ready
    // (try again); throws PlatformError with deviceWasDisconnected when the
    // X connection is lost or the grab failed.
    std::optional<Picture> read();

    // False once the X server closed our connection.
    bool connectionAlive();

    int width() const { return width_; }
    int height() const { return height_; }
    // An AVPixelFormat.
    int pixelFormat() const { return pixelFormat_; }

private:
    [[noreturn]] void failLost(const std::string& detail);

    AVFormatContext* input_ = nullptr;
    AVPacket* packet_ = nullptr;
    xcb_connection_t* watch_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int pixelFormat_ = -1;
    int stride_ = 0;
};

} // namespace zelvor
