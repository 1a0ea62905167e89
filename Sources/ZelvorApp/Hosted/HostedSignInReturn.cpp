/*
 * Keeps one capture id in the user defaults between the start of a sign-in and the browser's
 * return, and turns it into a destination once. The object has no state but the reference to the
 * defaults, so separate instances over the same defaults see the same id.
 */
#include "ZelvorApp/Hosted/HostedSignInReturn.hpp"

#include <algorithm>

namespace zelvor {

void HostedSignInReturn::remember(const std::string& captureID) const { defaults_.set(continuationKey, captureID); }

void HostedSignInReturn::forget() const { defaults_.remove(continuationKey); }

std::optional<std::string> HostedSignInReturn::rememberedCaptureID() const {
    return defaults_.string(continuationKey);
}

HostedSignInReturn::Destination HostedSignInReturn::consumeDestination(
    bool hasCurrentReview, const std::vector<SavedCapture>& captures,
    const std::set<std::string>& hostedCaptureIDs) const {
    const std::optional<std::string> remembered = rememberedCaptureID();
    // Read before it is removed, and removed before the first early return.
    forget();
    if (hasCurrentReview) return Destination::currentReview();
    if (!remembered || hostedCaptureIDs.contains(*remembered)) return Destination::mainWindow();
    const auto clip = std::find_if(captures.begin(), captures.end(),
                                   [&](const SavedCapture& capture) { return capture.id() == *remembered; });
    if (clip == captures.end() || clip->hasReport) return Destination::mainWindow();
    return Destination::capture(*remembered);
}

} // namespace zelvor
