/*
 * Turns a stored key combination into a live system-wide grab and routes its presses. The
 * constructor loads the preference, installs the press handler and only then registers, because a
 * grab needs a handler to deliver to. Presses travel from the grabber's thread through the main
 * executor to receiveHotKey(), which hands them to an open recording session or else to the
 * action. A change is grabbed first, published next and stored last, so a failed grab leaves the
 * stored choice as it was.
 */
#include "ZelvorApp/Shortcut/GlobalHotKey.hpp"

namespace zelvor {

std::uint32_t GlobalHotKey::nextRegistrationID_ = 0;

GlobalHotKey::GlobalHotKey(Options options)
    : defaults_(options.defaults), preferenceKey_(std::move(options.preferenceKey)),
      grabber_(std::move(options.grabber)), main_(std::move(options.main)) {
    shortcut_ = loadPreference();
    installHandler();
    if (!handlerInstalled_) {
        lastError_ = std::string(ShortcutError::eventHandler(handlerStatus_).what());
        return;
    }
    if (!shortcut_.value()) return;
    try {
        // When this throws, the loaded value stays in shortcut_, so the views can still show which
        // combination failed.
        replaceRegistration(*shortcut_.value());
    } catch (const ShortcutError& error) {
        registrationStatus_ = error.status();
        lastError_ = std::string(kSavedShortcutUnavailable);
    }
}

GlobalHotKey::~GlobalHotKey() {
    if (!grabber_) return;
    // Taking the handler away comes before the release; presses already queued hold self_ weakly
    // and find nothing to lock once the members are destroyed.
    grabber_->setPressHandler({});
    if (reference_) grabber_->release(*reference_);
}

// Any value that is not a version 1 preference (missing, another type, a
// damaged record, another version, a shortcut that fails validation) means
// the default. Nothing is written back.
std::optional<CaptureShortcut> GlobalHotKey::loadPreference() const {
    const auto stored = defaults_.object(preferenceKey_);
    if (!stored) return CaptureShortcut::defaultShortcut();
    const auto version = stored->find("v");
    // The integer test comes before get(), so a string or a floating-point 1.0 means the default
    // instead of being converted.
    if (version == stored->end() || !version->is_number_integer() || version->get<std::int64_t>() != 1)
        return CaptureShortcut::defaultShortcut();
    const auto field = stored->find("shortcut");
    if (field == stored->end() || field->is_null()) return std::nullopt; // the user removed it
    const auto shortcut = CaptureShortcut::fromJson(*field);
    if (!shortcut || shortcut->validationError()) return CaptureShortcut::defaultShortcut();
    return shortcut;
}

void GlobalHotKey::storePreference(const std::optional<CaptureShortcut>& shortcut) {
    // A removed shortcut is stored as {"v": 1} without a "shortcut" key, which loadPreference()
    // reads as none; deleting the record would bring the default back.
    Json preference{{"v", 1}};
    if (shortcut) preference["shortcut"] = shortcut->toJson();
    defaults_.setObject(preferenceKey_, std::move(preference));
}

void GlobalHotKey::installHandler() {
    handlerStatus_ = grabber_ ? grabber_->status() : hot_key_status::kNoDisplay;
    if (handlerStatus_ != hot_key_status::kOk) return;
    // The outer function runs on the grabber's thread, so it captures copies and touches no
    // member; the weak pointer is locked only on the main executor.
    grabber_->setPressHandler([main = main_, weak = std::weak_ptr<GlobalHotKey*>(self_)](std::uint32_t id) {
        main.post([weak, id] {
            if (auto self = weak.lock()) (*self)->receiveHotKey(id);
        });
    });
    handlerInstalled_ = true;
}

void GlobalHotKey::replaceRegistration(const CaptureShortcut& shortcut) {
    if (handlerStatus_ != hot_key_status::kOk || !handlerInstalled_) throw ShortcutError::eventHandler(handlerStatus_);
    const std::uint32_t id = ++nextRegistrationID_;
    const auto combination = shortcut.keyCombination();
    if (!combination) throw ShortcutError::registration(hot_key_status::kKeyNotInKeymap);
    if (const std::int32_t status = grabber_->grab(id, *combination); status != hot_key_status::kOk)
        throw ShortcutError::registration(status);
    if (reference_) {
        if (const std::int32_t status = grabber_->release(*reference_); status != hot_key_status::kOk) {
            // With 1 held and 2 just grabbed, a failed release of 1 gives 2 back and leaves
            // reference_ at 1.
            grabber_->release(id);
            throw ShortcutError::registration(status);
        }
    }
    reference_ = id;
    activeRegistrationID_ = id;
    registrationStatus_ = hot_key_status::kOk;
}

void GlobalHotKey::removeRegistration() {
    // A failed release throws before anything is cleared. With no grab held, as after a failed
    // start-up registration, there is only the state to reset.
    if (reference_) {
        if (const std::int32_t status = grabber_->release(*reference_); status != hot_key_status::kOk)
            throw ShortcutError::registration(status);
    }
    reference_.reset();
    activeRegistrationID_.reset();
    registrationStatus_ = hot_key_status::kOk;
}

void GlobalHotKey::setShortcut(std::optional<CaptureShortcut> shortcut) {
    try {
        if (shortcut) {
            if (auto message = shortcut->validationError()) throw ShortcutError::invalid(std::move(*message));
            // Equality alone is not enough to skip the work: a saved shortcut whose start-up grab
            // failed is equal but not in force, so choosing it again retries the grab.
            if (shortcut == shortcut_.value() && isInForce()) {
                lastError_ = std::nullopt;
                return;
            }
            replaceRegistration(*shortcut);
        } else {
            if (!shortcut_.value()) {
                lastError_ = std::nullopt;
                return;
            }
            removeRegistration();
        }
    } catch (const ShortcutError& error) {
        lastError_ = std::string(error.what());
        throw;
    }
    shortcut_ = shortcut;
    storePreference(shortcut);
    lastError_ = std::nullopt;
}

void GlobalHotKey::endRecording(const std::string& sessionID) {
    if (recordingSession_ && recordingSession_->id == sessionID) recordingSession_.reset();
}

bool GlobalHotKey::isInForce() const {
    return reference_ && handlerInstalled_ && handlerStatus_ == hot_key_status::kOk &&
           registrationStatus_.value() == hot_key_status::kOk && shortcut_.value().has_value();
}

bool GlobalHotKey::receiveHotKey(std::uint32_t registrationID) {
    // After registration 1 is replaced by 2, a queued press of 1 stops here; an empty
    // activeRegistrationID_ equals no number.
    if (activeRegistrationID_ != registrationID || !isInForce()) return false;
    if (recordingSession_) {
        // A copy: the session may end itself from inside.
        const auto accept = recordingSession_->acceptCurrent;
        // An open session claims the press even when its callback is empty: the action does not
        // run and the result is still true.
        if (accept) accept(*shortcut_.value());
    } else if (action) {
        const auto run = action;
        run();
    }
    return true;
}

std::string GlobalHotKey::displayName(const CaptureShortcut& shortcut) const {
    if (!grabber_ || grabber_->status() != hot_key_status::kOk) return shortcut.displayName({});
    return shortcut.displayName([this](std::string_view keyName) { return grabber_->keyCharacter(keyName); });
}

std::optional<std::string> GlobalHotKey::keyName(std::uint32_t keycode, KeyNamer builtIn) const {
    if (!grabber_ || grabber_->status() != hot_key_status::kOk) return builtIn(keycode);
    // A working grabber's answer is final: an absent name is returned as absent, without trying
    // builtIn.
    return grabber_->keyName(keycode);
}

} // namespace zelvor
