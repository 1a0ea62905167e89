/*
 * Copies the build's constants into a plain value without checking them. The accessors do the
 * checking, working from the stored strings at each call, so values filled in by hand meet the
 * same rules.
 */
#include "ZelvorApp/State/BundleValues.hpp"

#include "ZelvorHosted/Requests/WebAddress.hpp"
#include "ZelvorPlatform/Base/BuildInfo.hpp"

namespace zelvor {

BundleValues BundleValues::fromBuild() {
    BundleValues values;
    values.serviceURL = build::kServiceURL;
    values.workspaceRoot = build::kWorkspaceRoot;
    values.nodePath = build::kNodePath;
    values.shortVersion = build::kShortVersion;
    values.buildNumber = build::kBuildNumber;
    values.privacyPolicyURL = build::kPrivacyPolicyURL;
    values.blobAPIHost = build::kBlobAPIHost;
    values.blobHostSuffix = build::kBlobHostSuffix;
    return values;
}

std::optional<std::filesystem::path> BundleValues::workspace() const {
    std::filesystem::path path(workspaceRoot);
    if (workspaceRoot.empty() || !path.is_absolute()) return std::nullopt;
    // Dots are resolved by text alone, without reading the disk: "/opt/a/../b" gives "/opt/b",
    // while "opt/b" was already refused above.
    return path.lexically_normal();
}

std::string BundleValues::javaScriptRuntime() const { return nodePath.empty() ? defaultNodePath : nodePath; }

std::optional<std::string> BundleValues::privacyPolicyPage() const {
    const auto address = WebAddress::parse(privacyPolicyURL);
    // The parse result is tested first because the later conditions dereference it.
    if (!address || address->scheme != "https" || !address->host || address->host->empty()) return std::nullopt;
    if (address->user || address->password) return std::nullopt;
    return address->absolute;
}

} // namespace zelvor
