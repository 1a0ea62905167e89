#pragma once
#include "ZelvorPlatform/Async/WakeSignal.hpp"
#include "ZelvorPlatform/X11/HotKeyGrabber.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelvor {

// Key grabs on the root window over an X connection of its own (XGrabKey for
// every combination of Caps Lock and Num Lock, so a press counts whatever the
// lock keys say). Key names are turned into keycodes by xkbcommon with the
// server's current keymap; when the keymap changes, every grab moves to its
// key's new keycode. Auto-repeat is made detectable, so a held key is one press.
//
// A thread of its own reads the connection and reports presses; grab(),
// release(), keyCharacter() and keyName() run on the caller's thread. Both
// share the connection (xcb is thread-safe) and the grab table, keymap and
// handler, which the mutex guards.
class X11HotKeyGrabber final : public HotKeyGrabber {
public:
    // Connects to `displayName` (empty: $DISPLAY); status() says whether it could.
    explicit X11HotKeyGrabber(const std::string& displayName = {});
    // Releases every grab and stops the thread; no handler runs afterwards.
    ~X11HotKeyGrabber() override;
    X11HotKeyGrabber(const X11HotKeyGrabber&) = delete;
    X11HotKeyGrabber& operator=(const X11HotKeyGrabber&) = delete;

    std::int32_t status() const override;
    std::int32_t grab(std::uint32_t registrationID, const KeyCombination& combination) override;
    std::int32_t release(std::uint32_t registrationID) override;
    std::optional<std::string> keyCharacter(std::string_view keyName) const override;
    std::optional<std::string> keyName(std::uint32_t keycode) const override;
    void setPressHandler(PressHandler handler) override;

private:
    struct Connection;
    struct Grab {
        KeyCombination combination;
        std::uint32_t keycode = 0; // 0: the current keymap lacks the key
        std::vector<std::uint32_t> owners; // oldest first
        bool down = false;
    };

    void run();
    std::vector<std::uint32_t> handlePendingEventsLocked();
    void reloadKeymapLocked();
    std::uint32_t keycodeLocked(std::string_view keyName) const;
    std::int32_t grabKeyLocked(std::uint32_t keycode, std::uint16_t modifiers);
    void ungrabKeyLocked(std::uint32_t keycode, std::uint16_t modifiers);
    Grab* findLocked(std::uint32_t keycode, std::uint16_t modifiers);

    std::unique_ptr<Connection> connection_;
    mutable std::mutex mutex_;
    std::int32_t status_ = hot_key_status::kOk;
    std::vector<Grab> grabs_;
    PressHandler handler_;
    WakeSignal stop_;
    std::thread thread_;
};

} // namespace zelvor
