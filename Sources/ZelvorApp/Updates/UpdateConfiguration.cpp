/*
 * Gathers the running program's update settings from its install location and the build's
 * constants; without an install location the folder stays unset, which
 * MacUpdater::hasConfiguration() rejects.
 */
#include "ZelvorApp/Updates/UpdateConfiguration.hpp"

#include "ZelvorPlatform/Base/BuildInfo.hpp"
#include "ZelvorPlatform/Updates/InstallLocation.hpp"

namespace zelvor {

UpdateConfiguration UpdateConfiguration::bundled() {
    UpdateConfiguration configuration;
    if (const auto location = InstallLocation::ofRunningProgram()) configuration.installFolder = location->folder;
    configuration.feedURL = build::kUpdateFeedURL;
    configuration.publicKey = build::kUpdatePublicKey;
    return configuration;
}

} // namespace zelvor
