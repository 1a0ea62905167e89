#include "ZelvorApp/State/BundleValues.hpp"

#include "ZelvorPlatform/Base/BuildInfo.hpp"

namespace zelvor {

BundleValues BundleValues::fromBuild() {
    BundleValues values;
    values.serviceURL = build::kServiceURL;
    values.workspaceRoot = build::kWorkspaceRoot;
    values.nodePath = build::kNodePath;
    values.shortVersion = build::kShortVersion;
    values.buildNumber = build::kBuildNumber;
    return values;
}

std::optional<std::filesystem::path> BundleValues::workspace() const {
    std::filesystem::path path(workspaceRoot);
    if (workspaceRoot.empty() || !path.is_absolute()) return std::nullopt;
    return path.lexically_normal();
}

std::string BundleValues::javaScriptRuntime() const { return nodePath.empty() ? defaultNodePath : nodePath; }

} // namespace zelvor
