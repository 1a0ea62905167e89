/*
 * Gives tests a way to change what an X server shows and to wait for what a screen stream reports
 * about it. XClient draws over its own connection and ends each drawing call with a round trip, so
 * the server has handled the change when the call returns. StreamLog supplies the stream's
 * handlers, stores samples, stops and stalls under one mutex and wakes waiting tests after each.
 * yuvAt then reads a pixel from a frame, to be compared with the value expectedBt601VideoRange
 * computes for the drawn colour.
 */
#pragma once
// What the X11 tests share: a client that draws on the test's own Xvfb, a
// thread-safe log of what a screen stream delivered, and NV12 pixel reading.

#include "ZelvorPlatform/Media/VideoFrame.hpp"
#include "ZelvorPlatform/X11/X11ScreenStream.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>
#include <xcb/xcb.h>

namespace zelvor::testing {

struct Rgb {
    std::uint8_t r, g, b;
    // Packs red into bits 16 to 23, green into 8 to 15 and blue into the low byte: {255, 128, 0}
    // becomes 0xff8000.
    std::uint32_t pixel() const { return (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b; }
};

struct Yuv {
    double y, u, v;
};

// BT.601 in video range, as the stream tags its frames.
inline Yuv expectedBt601VideoRange(Rgb c) {
    const double r = c.r, g = c.g, b = c.b;
    // White gives 16 + 219 = 235 with both chroma values at 128; pure red gives about 81.5, 90.2
    // and 240. Results are not rounded, so compare them with a tolerance.
    return {16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0,
            128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0,
            128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0};
}

inline Yuv yuvAt(const VideoFrame& frame, int x, int y) {
    // Each 2x2 block shares one U, V byte pair, so (5, 3) reads chroma row 1 at byte offset 4.
    // Nothing checks the bounds: x and y must lie inside the frame and its planes must still be
    // held.
    const auto* uv = frame.chromaPlane + (y / 2) * frame.chromaStride + (x / 2) * 2;
    return {static_cast<double>(frame.lumaPlane[y * frame.lumaStride + x]), static_cast<double>(uv[0]),
            static_cast<double>(uv[1])};
}

// Draws on a test's X server over a connection of its own.
class XClient {
public:
    explicit XClient(const std::string& displayName) : connection_(xcb_connect(displayName.c_str(), nullptr)) {
        if (xcb_connection_has_error(connection_))
            throw std::runtime_error("cannot connect to " + displayName);
        // Points into setup data owned by the connection, so it is valid only until the
        // disconnect.
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    }
    ~XClient() { xcb_disconnect(connection_); }
    // A copy would disconnect the same connection twice.
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    xcb_window_t root() const { return screen_->root; }

    void fillRoot(Rgb colour) {
        const std::uint32_t value = colour.pixel();
        xcb_change_window_attributes(connection_, root(), XCB_CW_BACK_PIXEL, &value);
        // Changing the background pixel repaints nothing by itself; the clear does. A width and
        // height of 0 reach to the window's far edges, so the whole root is covered.
        xcb_clear_area(connection_, 0, root(), 0, 0, 0, 0);
        sync();
    }

    xcb_window_t showWindow(int x, int y, int width, int height, Rgb colour) {
        const xcb_window_t window = xcb_generate_id(connection_);
        // Values must follow the bit order of the mask, background pixel before override-redirect.
        // Override-redirect keeps a window manager from moving or framing the window.
        const std::uint32_t values[] = {colour.pixel(), 1}; // background, override-redirect
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root(), static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                          static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(connection_, window);
        sync();
        return window;
    }

    void movePointer(int x, int y) {
        xcb_warp_pointer(connection_, XCB_NONE, root(), 0, 0, 0, 0, static_cast<std::int16_t>(x),
                         static_cast<std::int16_t>(y));
        sync();
    }

    // Until ungrabServer or the end of this connection, the server handles no requests from other
    // clients. The sync ensures the grab is in force on return.
    void grabServer() {
        xcb_grab_server(connection_);
        sync();
    }
    void ungrabServer() {
        xcb_ungrab_server(connection_);
        sync();
    }

    // Waiting for a reply flushes the queued requests and, as the server handles a connection's
    // requests in order, shows that the earlier ones have been processed.
    void sync() { free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

private:
    xcb_connection_t* connection_;
    xcb_screen_t* screen_;
};

// Everything a stream handed its handlers, for tests to wait on.
class StreamLog {
public:
    // The handlers point to this log, so it must outlive their use by the stream.
    ScreenStreamHandlers handlers() {
        return {
            [this](const ScreenSample& sample) { record([&] { samples_.push_back(sample); }); },
            [this](const ErrorInfo& error) { record([&] { stops_.push_back(error); }); },
            [this](double seconds) { record([&] { stalls_.push_back(seconds); }); },
        };
    }

    // Waits (bounded generously, never a timing assertion) until the
    // condition holds over the log.
    bool waitUntil(const std::function<bool(const StreamLog&)>& condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        // The condition runs with the mutex held, so it must use samples().size(); size() would
        // lock the mutex again and deadlock. The same goes for functions passed to read.
        return changed_.wait_for(lock, limit, [&] { return condition(*this); });
    }

    template <class F>
    auto read(F&& f) const {
        std::lock_guard lock(mutex_);
        return f(*this);
    }

    // Unlocked views, for use inside waitUntil and read.
    const std::vector<ScreenSample>& samples() const { return samples_; }
    const std::vector<ErrorInfo>& stops() const { return stops_; }
    const std::vector<double>& stalls() const { return stalls_; }

    // Passing an earlier size as from counts only what came later; a from past the end gives 0.
    std::size_t count(ScreenFrameStatus status, std::size_t from = 0) const {
        std::size_t n = 0;
        for (std::size_t i = from; i < samples_.size(); ++i)
            n += samples_[i].status == status;
        return n;
    }

    // The last complete sample at or after index `from`.
    std::optional<ScreenSample> lastComplete(std::size_t from = 0) const {
        // Counts down with i one above the index, so the unsigned value never wraps: with three
        // samples and from = 1 it looks at 2, then 1.
        for (std::size_t i = samples_.size(); i > from; --i) {
            if (samples_[i - 1].status == ScreenFrameStatus::complete)
                return samples_[i - 1];
        }
        return std::nullopt;
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return samples_.size();
    }

private:
    template <class F>
    void record(F&& f) {
        {
            std::lock_guard lock(mutex_);
            f();
        }
        changed_.notify_all();
    }

    // Mutable so that the const methods read and size can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ScreenSample> samples_;
    std::vector<ErrorInfo> stops_;
    std::vector<double> stalls_;
};

} // namespace zelvor::testing
