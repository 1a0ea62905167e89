#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zelvor {

// The values a build is given (CMake cache settings in BuildInfo.hpp): the
// hosted service's origin, the report engine's workspace and JavaScript
// runtime, the version. Tests pass their own.
struct BundleValues {
    // Empty: the build has no hosted service.
    std::string serviceURL;
    // The report engine's workspace as configured; see workspace().
    std::string workspaceRoot;
    // Empty: defaultNodePath.
    std::string nodePath;
    std::string shortVersion;
    std::string buildNumber;
    // The product site's privacy policy page; empty: none.
    std::string privacyPolicyURL;
    // The blob hosts that upload grants may name (HostedUploadHosts::fromSettings); empty: none.
    std::string blobAPIHost;
    std::string blobHostSuffix;

    static constexpr const char* defaultNodePath = "/usr/bin/node";

    static BundleValues fromBuild();

    // The workspace only when it is an absolute path: anything else (empty,
    // relative) means the build has no report engine. Never the current
    // directory, whose code would otherwise be run.
    std::optional<std::filesystem::path> workspace() const;
    // The runtime path, defaultNodePath when none is configured.
    std::string javaScriptRuntime() const;
    // The privacy policy's address only when it is https with a host and no
    // user or password; none otherwise, and Settings then leaves its link out.
    std::optional<std::string> privacyPolicyPage() const;
};

} // namespace zelvor
