#pragma once
#include "ZelvorApp/Shortcut/CaptureShortcut.hpp"
#include "ZelvorApp/Shortcut/ShortcutError.hpp"
#include "ZelvorPlatform/Async/Executor.hpp"
#include "ZelvorPlatform/Async/Published.hpp"
#include "ZelvorPlatform/Settings/UserDefaults.hpp"
#include "ZelvorPlatform/X11/HotKeyGrabber.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zelvor {

// The owner of the global capture shortcut: loads the user's choice once at
// start-up (Ctrl+Alt+Super+F when there is none), grabs it system-wide,
// turns each press into a call of `action`, lets the user change or remove
// it, and publishes its state for the menu, Settings, the practice guide and
// the clip list.
//
// Confined to the main executor. Presses arrive on the grabber's thread and
// are posted to the main executor, where a press of a registration that is no
// longer active (or of a hot key already gone) is dropped. A new combination
// is always grabbed before the old one is released, so a failure leaves the
// previous shortcut working.
class GlobalHotKey {
public:
    // A recorder control's claim on presses of the current shortcut.
    struct RecordingSession {
        std::string id;
        std::function<void(const CaptureShortcut&)> acceptCurrent;
    };

    struct Options {
        UserDefaults& defaults;
        std::string preferenceKey = "captureShortcut.v1";
        // Null, or one whose status() is not 0: no shortcut can be grabbed this run.
        std::unique_ptr<HotKeyGrabber> grabber;
        ExecutorRef main;
    };

    // Loads, installs the press handler and registers.
    explicit GlobalHotKey(Options options);
    // Releases the grab; no press reaches the action afterwards.
    ~GlobalHotKey();
    GlobalHotKey(const GlobalHotKey&) = delete;
    GlobalHotKey& operator=(const GlobalHotKey&) = delete;

    // Changes (or, with none, removes) the shortcut and stores the choice.
    // Throws ShortcutError; lastError then holds its text.
    void setShortcut(std::optional<CaptureShortcut> shortcut);
    // The recorder control sets its session directly; this ends it when it is
    // still the session with that id.
    void setRecordingSession(std::optional<RecordingSession> session) { recordingSession_ = std::move(session); }
    void endRecording(const std::string& sessionID);
    const std::optional<RecordingSession>& recordingSession() const { return recordingSession_; }
    // Handles a press of a registration; false when it is not the active one.
    bool receiveHotKey(std::uint32_t registrationID);

    // The text the views show for a shortcut, with the current layout's key characters.
    std::string displayName(const CaptureShortcut& shortcut) const;
    // The XKB name of the key at an X keycode, from the keymap the grabber
    // uses (the X server's), so the shortcut recorded is the key grabbed.
    // Without a working grabber (no X server) `builtIn` names it.
    using KeyNamer = std::optional<std::string> (*)(std::uint32_t keycode);
    std::optional<std::string> keyName(std::uint32_t keycode, KeyNamer builtIn) const;
    // Registered, handler installed, both statuses 0 and a shortcut set: the
    // condition under which a press is handled.
    bool isInForce() const;

    const Published<std::optional<CaptureShortcut>>& shortcut() const { return shortcut_; }
    const Published<std::optional<std::string>>& lastError() const { return lastError_; }
    const Published<std::int32_t>& registrationStatus() const { return registrationStatus_; }
    std::int32_t handlerStatus() const { return handlerStatus_; }
    std::optional<std::uint32_t> activeRegistrationID() const { return activeRegistrationID_; }
    bool hasRegistration() const { return reference_.has_value(); }
    bool hasHandler() const { return handlerInstalled_; }
    // The recorder control clears the error line when it starts recording.
    void clearLastError() { lastError_ = std::nullopt; }

    // Run on a press of the shortcut while no recording session is open.
    std::function<void()> action;

    // The start-up failure of a saved shortcut.
    static constexpr const char* kSavedShortcutUnavailable =
        "The saved shortcut is unavailable. Choose a different shortcut.";

private:
    std::optional<CaptureShortcut> loadPreference() const;
    void storePreference(const std::optional<CaptureShortcut>& shortcut);
    void installHandler();
    void replaceRegistration(const CaptureShortcut& shortcut);
    void removeRegistration();

    // Numbers registration attempts across the process: 1, 2, 3, …, never
    // reused, a failed attempt included. Main executor only.
    static std::uint32_t nextRegistrationID_;

    UserDefaults& defaults_;
    std::string preferenceKey_;
    std::unique_ptr<HotKeyGrabber> grabber_;
    ExecutorRef main_;
    std::optional<std::uint32_t> reference_; // the registration the grabber holds for us
    bool handlerInstalled_ = false;
    std::int32_t handlerStatus_ = hot_key_status::kOk;
    std::optional<RecordingSession> recordingSession_;
    std::optional<std::uint32_t> activeRegistrationID_;
    Published<std::optional<CaptureShortcut>> shortcut_;
    Published<std::optional<std::string>> lastError_;
    Published<std::int32_t> registrationStatus_{hot_key_status::kOk};
    // Presses posted from the grabber's thread hold this weakly.
    std::shared_ptr<GlobalHotKey*> self_ = std::make_shared<GlobalHotKey*>(this);
};

} // namespace zelvor
