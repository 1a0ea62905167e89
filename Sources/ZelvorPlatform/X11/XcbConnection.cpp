/*
 * Owns an xcb connection with its chosen screen, and waits for replies in a way that can be
 * interrupted. open() either returns a usable connection or throws, closing what it had opened.
 * Waits go through awaitRawReply(), which alternates between asking xcb for the reply and sleeping
 * in poll() on the X socket and an optional wake descriptor.
 */
#include "ZelvorPlatform/X11/XcbConnection.hpp"

#include "ZelvorPlatform/X11/ScreenStreamError.hpp"

#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <utility>
#include <xcb/xcbext.h>

namespace zelvor {

const char* XcbWaitAbandoned::what() const noexcept {
    return reason_ == Reason::wakeRequested ? "X reply wait abandoned" : "X connection lost";
}

XcbConnection XcbConnection::open(const std::string& displayName) {
    if (auto refusal = waylandSessionRefusal())
        throw *refusal;
    const std::string name = resolveDisplayName(displayName);
    if (name.empty())
        throw screenStreamError(ScreenStreamError::connectionInvalid,
                                "No X display is set, so the screen cannot be recorded.");
    int screenNumber = 0;
    // xcb_connect() returns an object even on failure, which still has to be passed to
    // xcb_disconnect().
    xcb_connection_t* connection = xcb_connect(name.c_str(), &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        // A Wayland session whose X display does not answer is still a Wayland session.
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if (wayland && *wayland)
            throw screenStreamError(ScreenStreamError::missingEntitlement, kWaylandRefusalMessage);
        throw screenStreamError(ScreenStreamError::connectionInvalid,
                                "Could not connect to the X display " + name + ".");
    }
    // Steps to the screen named in the display string: ":0.1" gives screenNumber 1, so one step.
    // The screen data belongs to the connection and lives no longer than it does.
    auto iterator = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && iterator.rem > 0; ++i)
        xcb_screen_next(&iterator);
    if (iterator.rem == 0) {
        xcb_disconnect(connection);
        throw screenStreamError(ScreenStreamError::connectionInvalid,
                                "The X display " + name + " has no such screen.");
    }
    return XcbConnection(connection, iterator.data);
}

XcbConnection::XcbConnection(xcb_connection_t* connection, xcb_screen_t* screen)
    : connection_(connection), screen_(screen) {}

XcbConnection::XcbConnection(XcbConnection&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), screen_(std::exchange(other.screen_, nullptr)) {}

// Closes the connection held so far, and leaves `other` empty so that its destructor does not
// disconnect the one taken over.
XcbConnection& XcbConnection::operator=(XcbConnection&& other) noexcept {
    if (this != &other) {
        if (connection_)
            xcb_disconnect(connection_);
        connection_ = std::exchange(other.connection_, nullptr);
        screen_ = std::exchange(other.screen_, nullptr);
    }
    return *this;
}

XcbConnection::~XcbConnection() {
    if (connection_)
        xcb_disconnect(connection_);
}

int XcbConnection::firstEvent(xcb_extension_t* extension) const {
    const auto* data = xcb_get_extension_data(connection_, extension);
    return data && data->present ? data->first_event : -1;
}

bool XcbConnection::hasExtension(xcb_extension_t* extension) const {
    const auto* data = xcb_get_extension_data(connection_, extension);
    return data && data->present;
}

// The caller owns the returned reply. When `error` is given it is overwritten on every answer, so
// it becomes null on success; otherwise an X error is simply freed.
void* XcbConnection::awaitRawReply(unsigned sequence, const ReplyWait& wait, XcbReply<xcb_generic_error_t>* error) {
    // Polling for a reply does not send anything, so a request left in the buffer would never be
    // answered.
    xcb_flush(connection_);
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* rawError = nullptr;
        if (xcb_poll_for_reply(connection_, sequence, &reply, &rawError)) {
            XcbReply<xcb_generic_error_t> owned(rawError);
            // A broken connection answers every request at once, with nothing.
            if (!reply && !owned && hasError())
                throw XcbWaitAbandoned(XcbWaitAbandoned::Reason::connectionLost);
            if (error)
                *error = std::move(owned);
            return reply;
        }
        if (hasError())
            throw XcbWaitAbandoned(XcbWaitAbandoned::Reason::connectionLost);
        pollfd entries[2] = {{fileDescriptor(), POLLIN, 0}, {wait.wakeFd, POLLIN, 0}};
        // Without a wake descriptor only the X socket is polled.
        const int count = wait.wakeFd >= 0 ? 2 : 1;
        const int ready = poll(entries, count, wait.sliceMilliseconds);
        // An interrupted poll() is no failure; the loop just asks for the reply again.
        if (ready < 0 && errno != EINTR)
            throw XcbWaitAbandoned(XcbWaitAbandoned::Reason::connectionLost);
        // When the wake and the reply arrive during the same poll(), the wake wins and the reply
        // is not collected.
        if (count == 2 && (entries[1].revents & POLLIN))
            throw XcbWaitAbandoned(XcbWaitAbandoned::Reason::wakeRequested);
        // Also after events woke us: a chatty server must not hide a held reply.
        if (wait.whileWaiting)
            wait.whileWaiting();
    }
}

// The cookie must come from a _checked request, otherwise its error goes to the event queue.
// Asking xcb_request_check() directly could block where no wake reaches it. If the request is
// number 41 and the focus query 42, the reply to 42 shows that 41 has been processed, so the check
// finds its outcome ready.
bool XcbConnection::awaitChecked(xcb_void_cookie_t cookie, const ReplyWait& wait) {
    // A request without a reply is settled once a later request's reply is in.
    const auto sync = xcb_get_input_focus(connection_);
    XcbReply<void> reply(awaitRawReply(sync.sequence, wait, nullptr));
    if (!reply)
        return false;
    XcbReply<xcb_generic_error_t> checked(xcb_request_check(connection_, cookie));
    return checked == nullptr;
}

} // namespace zelvor
