#pragma once
#include "ZelvorApp/Captures/SavedCapture.hpp"
#include "ZelvorPlatform/Settings/UserDefaults.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zelvor {

// Where the application continues when the browser hands control back after
// a sign-in: the review that is open, the review of the clip that was open
// when the sign-in began, or the main window. The clip is remembered in the
// user defaults, so a return after a relaunch still finds it; it is consumed
// by the first presentation of a return and forgotten on sign-out.
//
// Confined to the main executor, like the defaults it is used with.
class HostedSignInReturn {
public:
    static constexpr const char* continuationKey = "signInContinuationCaptureID";

    struct Destination {
        enum class Kind {
            currentReview, // bring the open review forward
            mainWindow,
            capture, // open the review of captureID
        };
        Kind kind = Kind::mainWindow;
        std::string captureID; // only for capture

        static Destination currentReview() { return {Kind::currentReview, {}}; }
        static Destination mainWindow() { return {Kind::mainWindow, {}}; }
        static Destination capture(std::string id) { return {Kind::capture, std::move(id)}; }
        friend bool operator==(const Destination&, const Destination&) = default;
    };

    explicit HostedSignInReturn(UserDefaults& defaults) : defaults_(defaults) {}

    UserDefaults& defaults() const { return defaults_; }

    // Remembers the clip whose review was open when a sign-in began.
    void remember(const std::string& captureID) const;
    void forget() const;
    std::optional<std::string> rememberedCaptureID() const;

    // The open review when there is one; else the remembered clip while it
    // is listed, has no local report and no hosted link; else the main
    // window. Forgets the remembered clip in every case.
    Destination consumeDestination(bool hasCurrentReview, const std::vector<SavedCapture>& captures,
                                   const std::set<std::string>& hostedCaptureIDs) const;

private:
    UserDefaults& defaults_;
};

} // namespace zelvor
