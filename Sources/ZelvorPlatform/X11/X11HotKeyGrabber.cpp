/*
 * Holds system-wide hot keys as X key grabs on the root window and reports each press to a handler
 * by registration ID. The constructor connects, reads the keymap and only then starts a thread,
 * which sleeps in run() until the connection has data or the stop signal is raised. Callers add
 * and remove entries in a shared grab table, while the thread matches incoming key events against
 * it and rebuilds it when the keymap changes. Methods ending in Locked expect mutex_ to be held,
 * or no second thread to exist, as in the destructor.
 */
#include "ZelvorPlatform/X11/X11HotKeyGrabber.hpp"

#include "ZelvorPlatform/System/WatcherPoll.hpp"
#include "ZelvorPlatform/X11/XcbConnection.hpp"

#include <algorithm>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

// xcb's XKB header names a field `explicit`.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace zelvor {

namespace {

// Num Lock is taken to be on Mod2, its usual place.
constexpr std::uint16_t kNumLock = XCB_MOD_MASK_2;
// The server matches a grab's modifiers exactly, so each combination is grabbed once per lock
// state. Control (4) becomes 4, 6, 20 and 22.
constexpr std::uint16_t kLockVariants[] = {0, XCB_MOD_MASK_LOCK, kNumLock, XCB_MOD_MASK_LOCK | kNumLock};

struct KeymapDeleter {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
struct StateDeleter {
    void operator()(xkb_state* state) const { xkb_state_unref(state); }
};
struct ContextDeleter {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};

} // namespace

// Members are destroyed from the last to the first, so the xkbcommon objects go before the X
// connection is closed.
struct X11HotKeyGrabber::Connection {
    XcbConnection xcb;
    std::unique_ptr<xkb_context, ContextDeleter> context;
    std::int32_t deviceID = -1;
    std::uint8_t xkbFirstEvent = 0;
    std::unique_ptr<xkb_keymap, KeymapDeleter> keymap;
    std::unique_ptr<xkb_state, StateDeleter> state;
};

// A failure is recorded in status_ instead of thrown, and leaves the thread unstarted. connection_
// stays null only when the display could not be opened, so later code has to check it as well as
// the keymap.
X11HotKeyGrabber::X11HotKeyGrabber(const std::string& displayName) {
    try {
        connection_ = std::make_unique<Connection>(Connection{XcbConnection::open(displayName), nullptr, -1, 0, nullptr, nullptr});
    } catch (const std::exception&) {
        status_ = hot_key_status::kNoDisplay;
        return;
    }
    xcb_connection_t* xcb = connection_->xcb.get();
    std::uint8_t firstEvent = 0;
    if (!xkb_x11_setup_xkb_extension(xcb, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &firstEvent, nullptr)) {
        status_ = hot_key_status::kNoKeyboardExtension;
        return;
    }
    connection_->xkbFirstEvent = firstEvent;
    connection_->context.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    connection_->deviceID = xkb_x11_get_core_keyboard_device_id(xcb);
    if (!connection_->context || connection_->deviceID < 0) {
        status_ = hot_key_status::kNoKeyboardExtension;
        return;
    }
    // Keymap changes arrive as XKB events; a held key repeats as presses alone.
    constexpr std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
    constexpr std::uint16_t mapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                       XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                       XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                                       XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    // Selected before the keymap is first read, so the server also reports a change made in
    // between. Because `events` is passed as the select-all mask too, no details structure is
    // needed.
    xcb_xkb_select_events(xcb, static_cast<xcb_xkb_device_spec_t>(connection_->deviceID), events, 0, events, mapParts,
                          mapParts, nullptr);
    // Without this flag, auto-repeat sends a release before each repeated press, which would clear
    // Grab::down and count a held key again and again. The reply is fetched only to be freed, and
    // free() accepts null.
    free(xcb_xkb_per_client_flags_reply(
        xcb,
        xcb_xkb_per_client_flags(xcb, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                 XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
        nullptr));
    {
        const std::lock_guard lock(mutex_);
        // The grab table is still empty here, so this only loads the keymap and state.
        reloadKeymapLocked();
        if (!connection_->keymap) {
            status_ = hot_key_status::kNoKeyboardExtension;
            return;
        }
    }
    // Started last, because run() uses the connection, keymap and event code set above.
    thread_ = std::thread([this] { run(); });
}

// Must not run on the grabber's own thread, for instance inside the press handler, because it
// joins that thread. After the join nothing else touches grabs_, so the Locked helper is called
// without the mutex.
X11HotKeyGrabber::~X11HotKeyGrabber() {
    stop_.raise();
    if (thread_.joinable()) thread_.join();
    if (!connection_ || connection_->xcb.hasError()) return;
    for (const Grab& grab : grabs_)
        if (grab.keycode != 0) ungrabKeyLocked(grab.keycode, grab.combination.modifiers);
    xcb_flush(connection_->xcb.get());
}

std::int32_t X11HotKeyGrabber::status() const {
    const std::lock_guard lock(mutex_);
    return status_;
}

// run() copies the handler before calling it, so the previous handler can still receive presses
// already collected when this returns.
void X11HotKeyGrabber::setPressHandler(PressHandler handler) {
    const std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

// Returns kOk, the grabber's own failed status, kKeyNotInKeymap, or the result of grabKeyLocked(),
// which may be a raw X error code such as BadAccess when another client holds the key. The table
// changes only on kOk.
std::int32_t X11HotKeyGrabber::grab(std::uint32_t registrationID, const KeyCombination& combination) {
    const std::lock_guard lock(mutex_);
    if (status_ != hot_key_status::kOk) return status_;
    // The same mask is applied to the state of key events, so the two can be compared for
    // equality.
    const std::uint16_t modifiers = combination.modifiers & hot_key_modifier::kAll;
    const std::uint32_t keycode = keycodeLocked(combination.keyName);
    if (keycode == 0) return hot_key_status::kKeyNotInKeymap;
    // One grab a combination, however many registrations want it: releasing
    // one of them must not take the grab from the others.
    if (Grab* existing = findLocked(keycode, modifiers)) {
        existing->owners.push_back(registrationID);
        return hot_key_status::kOk;
    }
    const std::int32_t result = grabKeyLocked(keycode, modifiers);
    if (result != hot_key_status::kOk) return result;
    grabs_.push_back(Grab{KeyCombination{combination.keyName, modifiers}, keycode, {registrationID}, false});
    return hot_key_status::kOk;
}

// Removes one ownership per call, so an ID granted twice needs two releases. An unknown ID also
// yields kOk. Once the connection is lost, only the table is updated.
std::int32_t X11HotKeyGrabber::release(std::uint32_t registrationID) {
    const std::lock_guard lock(mutex_);
    for (auto grab = grabs_.begin(); grab != grabs_.end(); ++grab) {
        const auto owner = std::find(grab->owners.begin(), grab->owners.end(), registrationID);
        if (owner == grab->owners.end()) continue;
        grab->owners.erase(owner);
        if (grab->owners.empty()) {
            if (grab->keycode != 0 && status_ == hot_key_status::kOk) ungrabKeyLocked(grab->keycode, grab->combination.modifiers);
            // Erasing invalidates the loop's iterator, so the loop has to end right after this.
            grabs_.erase(grab);
        }
        break;
    }
    return hot_key_status::kOk;
}

// Gives the upper-case text of the key's first symbol, the one typed without Shift. On a US layout
// "AC01" has the symbol a (U+0061) and yields "A". Keys without a printable character, such as F1
// or Escape, yield nullopt.
std::optional<std::string> X11HotKeyGrabber::keyCharacter(std::string_view keyName) const {
    const std::lock_guard lock(mutex_);
    if (!connection_ || !connection_->keymap) return std::nullopt;
    const std::uint32_t keycode = keycodeLocked(keyName);
    if (keycode == 0) return std::nullopt;
    xkb_keymap* keymap = connection_->keymap.get();
    const xkb_layout_index_t layout = xkb_state_key_get_layout(connection_->state.get(), keycode);
    const xkb_keysym_t* symbols = nullptr;
    // `symbols` points into the keymap, so it may be used only while the mutex keeps that keymap
    // in place. Layout 0 stands in when the state has no layout for the key.
    const int count = xkb_keymap_key_get_syms_by_level(keymap, keycode, layout == XKB_LAYOUT_INVALID ? 0 : layout, 0, &symbols);
    if (count < 1) return std::nullopt;
    const auto codePoint = static_cast<UChar32>(xkb_keysym_to_utf32(symbols[0]));
    if (codePoint == 0 || u_iscntrl(codePoint)) return std::nullopt;
    std::string text;
    icu::UnicodeString(codePoint).toUpper(icu::Locale::getRoot()).toUTF8String(text);
    return text;
}

// Goes the opposite way to keycodeLocked(): with the usual evdev keycodes, 38 gives "AC01". The
// name is copied because the keymap that owns it can be replaced once the lock is released.
std::optional<std::string> X11HotKeyGrabber::keyName(std::uint32_t keycode) const {
    const std::lock_guard lock(mutex_);
    if (!connection_ || !connection_->keymap || keycode == 0) return std::nullopt;
    const char* name = xkb_keymap_key_get_name(connection_->keymap.get(), keycode);
    if (!name || !*name) return std::nullopt;
    return std::string(name);
}

// Returns 0 for a key that cannot be grabbed, the same value that marks an inactive Grab. The name
// is copied first because a string_view need not end in a null character, which xkbcommon
// requires.
std::uint32_t X11HotKeyGrabber::keycodeLocked(std::string_view keyName) const {
    if (!connection_ || !connection_->keymap) return 0;
    const std::string name(keyName);
    const xkb_keycode_t keycode = xkb_keymap_key_by_name(connection_->keymap.get(), name.c_str());
    // The core protocol carries keycodes 8 to 255 only.
    return keycode == XKB_KEYCODE_INVALID || keycode < 8 || keycode > 255 ? 0 : keycode;
}

// `modifiers` must already be masked with kAll. The pointer is valid only until grabs_ gains or
// loses an entry.
X11HotKeyGrabber::Grab* X11HotKeyGrabber::findLocked(std::uint32_t keycode, std::uint16_t modifiers) {
    for (Grab& grab : grabs_)
        if (grab.keycode == keycode && grab.combination.modifiers == modifiers) return &grab;
    return nullptr;
}

// Sends all the variants before checking any, so the server can work on them together instead of
// one round trip at a time. The first error becomes the result, yet the loop still checks the
// remaining cookies, since xcb keeps the outcome of a checked request until it is collected.
std::int32_t X11HotKeyGrabber::grabKeyLocked(std::uint32_t keycode, std::uint16_t modifiers) {
    xcb_connection_t* xcb = connection_->xcb.get();
    xcb_void_cookie_t cookies[std::size(kLockVariants)];
    for (std::size_t i = 0; i < std::size(kLockVariants); ++i)
        cookies[i] = xcb_grab_key_checked(xcb, 1, connection_->xcb.root(), modifiers | kLockVariants[i],
                                          static_cast<xcb_keycode_t>(keycode), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    std::int32_t result = hot_key_status::kOk;
    for (const auto cookie : cookies) {
        XcbReply<xcb_generic_error_t> error(xcb_request_check(xcb, cookie));
        if (error && result == hot_key_status::kOk) result = error->error_code;
    }
    // On a broken connection xcb_request_check() returns null, which looks like success, so the
    // connection itself is checked too.
    if (result == hot_key_status::kOk && connection_->xcb.hasError()) result = hot_key_status::kConnectionLost;
    // All variants or none: ungrabbing one that another client holds is harmless.
    if (result != hot_key_status::kOk) ungrabKeyLocked(keycode, modifiers);
    return result;
}

void X11HotKeyGrabber::ungrabKeyLocked(std::uint32_t keycode, std::uint16_t modifiers) {
    xcb_connection_t* xcb = connection_->xcb.get();
    for (const std::uint16_t variant : kLockVariants)
        xcb_ungrab_key(xcb, static_cast<xcb_keycode_t>(keycode), connection_->xcb.root(), modifiers | variant);
    // The requests would otherwise sit in xcb's output buffer, as the caller may send nothing more
    // for a long time.
    xcb_flush(xcb);
}

// Replaces keymap and state only after both have been built, so the state always belongs to the
// stored keymap.
void X11HotKeyGrabber::reloadKeymapLocked() {
    xcb_connection_t* xcb = connection_->xcb.get();
    std::unique_ptr<xkb_keymap, KeymapDeleter> keymap(
        xkb_x11_keymap_new_from_device(connection_->context.get(), xcb, connection_->deviceID, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) return; // keep the last keymap that could be read
    std::unique_ptr<xkb_state, StateDeleter> state(xkb_x11_state_new_from_device(keymap.get(), xcb, connection_->deviceID));
    if (!state) return;
    connection_->keymap = std::move(keymap);
    connection_->state = std::move(state);
    // Move every grab to its key's keycode in the new keymap.
    for (Grab& grab : grabs_) {
        const std::uint32_t keycode = keycodeLocked(grab.combination.keyName);
        // A key that kept its keycode keeps its grab and its down flag, so holding it across a
        // reload does not count as a second press.
        if (keycode == grab.keycode) continue;
        if (grab.keycode != 0) ungrabKeyLocked(grab.keycode, grab.combination.modifiers);
        // The release of the old keycode would no longer match this entry, and a flag left set
        // would swallow the next press.
        grab.down = false;
        // With keycode 0 the entry and its owners stay in the table, so a later reload can grab
        // the key again.
        grab.keycode = keycode != 0 && grabKeyLocked(keycode, grab.combination.modifiers) == hot_key_status::kOk ? keycode : 0;
    }
}

// Drains the events that are ready without blocking and returns the IDs to report, in order of
// arrival. The handler is not called here because the mutex is held.
std::vector<std::uint32_t> X11HotKeyGrabber::handlePendingEventsLocked() {
    std::vector<std::uint32_t> presses;
    xcb_connection_t* xcb = connection_->xcb.get();
    bool keymapChanged = false;
    while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(xcb)}) {
        // The top bit only marks events sent by another client with SendEvent, so it is cut off
        // before the type is compared.
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_KEY_PRESS) {
            const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
            Grab* grab = findLocked(press->detail, press->state & hot_key_modifier::kAll);
            if (grab && !grab->down && !grab->owners.empty()) {
                grab->down = true;
                // Only the newest owner hears the press. With owners 3 and 7, ID 7 is reported;
                // after release(7), ID 3 is.
                presses.push_back(grab->owners.back());
            }
        } else if (type == XCB_KEY_RELEASE) {
            const auto* release = reinterpret_cast<const xcb_key_release_event_t*>(event.get());
            // Matches the keycode alone, because the modifiers may be let go first: when Control
            // rises before K, the release of K no longer carries Control.
            for (Grab& grab : grabs_)
                if (grab.keycode == release->detail) grab.down = false;
        } else if (type == XCB_MAPPING_NOTIFY) {
            keymapChanged = true;
        } else if (type == connection_->xkbFirstEvent) {
            // Every XKB event carries its kind in the byte after the response type.
            const std::uint8_t kind = reinterpret_cast<const std::uint8_t*>(event.get())[1];
            keymapChanged = keymapChanged || kind == XCB_XKB_NEW_KEYBOARD_NOTIFY || kind == XCB_XKB_MAP_NOTIFY;
        }
    }
    // Done once after the queue is empty, so a burst of change events costs one reload and the key
    // events before it are matched against the old keycodes.
    if (keymapChanged) reloadKeymapLocked();
    return presses;
}

// Ends when stop_ is raised or the connection breaks. In the second case status_ becomes
// kConnectionLost, which makes later grab() calls fail, and the presses of that last batch are
// dropped.
void X11HotKeyGrabber::run() {
    for (;;) {
        pollfd entry{connection_->xcb.fileDescriptor(), POLLIN, 0};
        if (!pollUnlessStopped({&entry, 1}, stop_, -1)) return;
        std::vector<std::uint32_t> presses;
        PressHandler handler;
        {
            const std::lock_guard lock(mutex_);
            presses = handlePendingEventsLocked();
            handler = handler_;
            if (connection_->xcb.hasError()) {
                status_ = hot_key_status::kConnectionLost;
                return;
            }
        }
        // Called without the mutex, which is not recursive, so the handler may itself call grab()
        // or release(). An ID released just after the batch was collected can therefore still be
        // reported.
        if (handler)
            for (const std::uint32_t id : presses) handler(id);
    }
}

} // namespace zelvor
