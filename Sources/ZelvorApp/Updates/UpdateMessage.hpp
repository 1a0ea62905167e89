#pragma once
#include <string>
#include <vector>

namespace zelvor {

// What the updater tells the user: after a check they asked for, that they
// are up to date (with the version) or why the check failed; and, for a
// found update, its version with the choice to install it now or later.
struct UpdateMessage {
    enum class Kind { upToDate, failed, available };

    Kind kind = Kind::upToDate;
    std::string title;
    std::string text;
    // In the order shown; the first is the default.
    std::vector<std::string> buttons;

    static UpdateMessage upToDate(const std::string& runningVersion);
    static UpdateMessage failed(const std::string& reason, bool whileInstalling);
    static UpdateMessage available(const std::string& version, const std::string& runningVersion);

    static constexpr const char* kUpToDateTitle = "You’re up to date";
    static constexpr const char* kCheckFailedTitle = "Couldn’t check for updates";
    static constexpr const char* kInstallFailedTitle = "Couldn’t install the update";
    static constexpr const char* kOK = "OK";
    static constexpr const char* kInstallAndRelaunch = "Install and Relaunch";
    static constexpr const char* kLater = "Later";

    friend bool operator==(const UpdateMessage&, const UpdateMessage&) = default;
};

} // namespace zelvor
