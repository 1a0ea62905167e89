#pragma once
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <xcb/xcb.h>

namespace zelvor {

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
// A reply or error as xcb hands it out: malloc'ed, freed with free().
template <class T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

// Thrown out of a reply wait that cannot finish: the owner asked to stop, or
// the connection broke.
class XcbWaitAbandoned : public std::exception {
public:
    enum class Reason { wakeRequested, connectionLost };
    explicit XcbWaitAbandoned(Reason reason) : reason_(reason) {}
    Reason reason() const { return reason_; }
    const char* what() const noexcept override;

private:
    Reason reason_;
};

// How a reply is waited for: never past a raised wake descriptor, and with a
// callback at least once a slice while the reply is still out (a grabbed
// server can hold a reply back for long).
struct ReplyWait {
    int wakeFd = -1;
    // -1: no slices, the wait sleeps until the reply or the wake.
    int sliceMilliseconds = -1;
    std::function<void()> whileWaiting;
};

// One xcb connection, owned by one thread at a time.
class XcbConnection {
public:
    // Connects to the display; throws the screen stream's errors: the Wayland
    // refusal, or a connection failure.
    static XcbConnection open(const std::string& displayName);

    XcbConnection(XcbConnection&& other) noexcept;
    XcbConnection& operator=(XcbConnection&& other) noexcept;
    XcbConnection(const XcbConnection&) = delete;
    XcbConnection& operator=(const XcbConnection&) = delete;
    ~XcbConnection();

    xcb_connection_t* get() const { return connection_; }
    xcb_screen_t* screen() const { return screen_; }
    xcb_window_t root() const { return screen_->root; }
    bool hasError() const { return xcb_connection_has_error(connection_) != 0; }
    int fileDescriptor() const { return xcb_get_file_descriptor(connection_); }

    // The first event code of an extension, or -1 when the server lacks it.
    int firstEvent(xcb_extension_t* extension) const;
    bool hasExtension(xcb_extension_t* extension) const;

    // Waits for the reply to a request. Returns the reply, or null with the X
    // error in `error` (when given); throws XcbWaitAbandoned.
    void* awaitRawReply(unsigned sequence, const ReplyWait& wait, XcbReply<xcb_generic_error_t>* error);

    template <class Reply, class Cookie>
    XcbReply<Reply> await(Cookie cookie, const ReplyWait& wait, XcbReply<xcb_generic_error_t>* error = nullptr) {
        return XcbReply<Reply>(static_cast<Reply*>(awaitRawReply(cookie.sequence, wait, error)));
    }

    // Sends a request that has no reply and waits for its outcome; true when
    // the server accepted it.
    bool awaitChecked(xcb_void_cookie_t cookie, const ReplyWait& wait);

private:
    XcbConnection(xcb_connection_t* connection, xcb_screen_t* screen);

    xcb_connection_t* connection_;
    xcb_screen_t* screen_;
};

} // namespace zelvor
