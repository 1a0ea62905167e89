/*
 * Runs the practice guide as a small state machine. begin leads from inactive to trying,
 * beginCapture to saving under a new request id, and didSave or didFail to saved or back to
 * trying. A result counts only while its id matches the current claim, and accepting it clears the
 * claim, so reporting it twice has no second effect.
 */
#include "ZelvorApp/Practice/RewindPractice.hpp"

#include <utility>

namespace zelvor {

RewindPractice::RewindPractice(Options options) : options_(std::move(options)) {}

void RewindPractice::begin(bool automatically) {
    if (phase_.value() != Phase::inactive) return;
    markTrue(startedKey);
    openedAutomatically_ = automatically;
    clearRun();
    phase_ = Phase::trying;
}

std::optional<Uuid> RewindPractice::beginCapture() {
    if (phase_.value() != Phase::trying) return std::nullopt;
    const Uuid request = options_.makeRequest();
    captureRequest_ = request;
    error_ = std::nullopt;
    phase_ = Phase::saving;
    return request;
}

bool RewindPractice::didSave(SavedCapture capture, const Uuid& request) {
    if (!isCurrent(request)) return false;
    capture_ = std::move(capture);
    captureRequest_.reset();
    markTrue(seenKey);
    markTrue(completedKey);
    // The launch-at-login offer is made once per user, on the first practice save.
    const bool offer = !options_.defaults.boolean(loginOfferedKey).value_or(false);
    offersLaunchAtLogin_ = offer;
    if (offer) markTrue(loginOfferedKey);
    phase_ = Phase::saved;
    return true;
}

bool RewindPractice::didFail(std::string message, const Uuid& request) {
    if (!isCurrent(request)) return false;
    captureRequest_.reset();
    error_ = std::move(message);
    phase_ = Phase::trying;
    return true;
}

void RewindPractice::dismiss(bool markSeen) {
    // Passing false leaves the stored flag alone: if a save in this run already set it, it stays
    // set.
    if (markSeen) markTrue(seenKey);
    openedAutomatically_ = false;
    clearRun();
    phase_ = Phase::inactive;
}

bool RewindPractice::isCurrent(const Uuid& request) const {
    return phase_.value() == Phase::saving && captureRequest_ == request;
}

// A failed write keeps the flag for this run (the store logs it); the guide goes on.
void RewindPractice::markTrue(const char* key) { options_.defaults.set(key, true); }

void RewindPractice::clearRun() {
    captureRequest_.reset();
    capture_ = std::nullopt;
    error_ = std::nullopt;
    offersLaunchAtLogin_ = false;
}

} // namespace zelvor
