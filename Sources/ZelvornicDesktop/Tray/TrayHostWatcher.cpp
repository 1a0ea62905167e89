/*
 * Holds a separate X connection and turns the root window's MANAGER messages into trayAppeared().
 * The constructor looks up both atoms, selects root window events and ties the connection's socket
 * to readEvents() through a notifier. trayPresent() instead asks the server on each call who owns
 * the selection, so the two answer independently.
 */
#include "ZelvornicDesktop/Tray/TrayHostWatcher.hpp"

#include <QSocketNotifier>


namespace zelvor {

namespace {

// The 0 asks the server to create a missing atom, so the lookup also works before a tray host has
// started.
xcb_atom_t internAtom(const XcbConnection& connection, const std::string& name) {
    const auto reply = XcbReply<xcb_intern_atom_reply_t>(xcb_intern_atom_reply(
        connection.get(), xcb_intern_atom(connection.get(), 0, static_cast<uint16_t>(name.size()), name.c_str()),
        nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The number of the connection's screen among the server's screens.
int screenNumber(const XcbConnection& connection) {
    int number = 0;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection.get())); it.rem > 0;
         xcb_screen_next(&it), ++number)
        if (it.data->root == connection.root()) return number;
    return 0;
}

} // namespace

TrayHostWatcher::TrayHostWatcher(const std::string& displayName, QObject* parent) : QObject(parent) {
    try {
        connection_.emplace(XcbConnection::open(displayName));
    } catch (...) {
        // With connection_ left empty, trayPresent() returns false, and no notifier exists to call
        // readEvents().
        return;
    }
    selection_ = internAtom(*connection_, "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber(*connection_)));
    manager_ = internAtom(*connection_, "MANAGER");
    // The tray host's MANAGER message goes to the root window's structure listeners.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_->get(), connection_->root(), XCB_CW_EVENT_MASK, &mask);
    // xcb buffers requests, and no reply is awaited here that would push this one out.
    xcb_flush(connection_->get());
    notifier_ = std::make_unique<QSocketNotifier>(connection_->fileDescriptor(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
}

TrayHostWatcher::~TrayHostWatcher() = default;

bool TrayHostWatcher::trayPresent() const {
    if (!connection_ || connection_->hasError() || selection_ == XCB_ATOM_NONE) return false;
    const auto reply = XcbReply<xcb_get_selection_owner_reply_t>(xcb_get_selection_owner_reply(
        connection_->get(), xcb_get_selection_owner(connection_->get(), selection_), nullptr));
    return reply && reply->owner != XCB_WINDOW_NONE;
}

void TrayHostWatcher::readEvents() {
    bool appeared = false;
    // Drained to the end, because the notifier reports a readable socket, not the events already
    // queued.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_->get())) {
        const XcbReply<xcb_generic_event_t> owned(event);
        // The top bit marks an event sent by another client: 161 & 0x7f gives 33,
        // XCB_CLIENT_MESSAGE.
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) continue;
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (message->type == manager_ && message->format == 32 && message->data.data32[1] == selection_)
            appeared = true;
    }
    // A broken connection sees nothing more; the tray stays as it was last seen.
    if (connection_->hasError()) notifier_->setEnabled(false);
    // Several announcements in one batch give one signal.
    if (appeared) emit trayAppeared();
}

} // namespace zelvor
