/*
 * Builds the texts and buttons of the updater's messages from versions and error reasons supplied
 * by the caller.
 */
#include "ZelvorApp/Updates/UpdateMessage.hpp"

namespace zelvor {

UpdateMessage UpdateMessage::upToDate(const std::string& runningVersion) {
    return {Kind::upToDate, kUpToDateTitle, "Zelvornic " + runningVersion + " is the newest version.", {kOK}};
}

UpdateMessage UpdateMessage::failed(const std::string& reason, bool whileInstalling) {
    return {Kind::failed, whileInstalling ? kInstallFailedTitle : kCheckFailedTitle, reason, {kOK}};
}

// The button order is part of the contract: MacUpdater::answerMessage() takes index 0 as the
// choice to install.
UpdateMessage UpdateMessage::available(const std::string& version, const std::string& runningVersion) {
    return {Kind::available,
            "Zelvornic " + version + " is available",
            "You have version " + runningVersion + ". Zelvornic quits to install it, then opens again.",
            {kInstallAndRelaunch, kLater}};
}

} // namespace zelvor
