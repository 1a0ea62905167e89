#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace zelvor {

// The build's update settings as the application checks them before it
// starts the updater. The feed address and public key are build settings
// (CMake cache ZELVOR_UPDATE_FEED_URL and ZELVOR_UPDATE_PUBLIC_KEY); a build
// without them does not update itself.
struct UpdateConfiguration {
    // The install folder the program runs from; none for a program started
    // from anywhere else (a build tree, a bare executable).
    std::optional<std::filesystem::path> installFolder;
    std::string feedURL;
    std::string publicKey; // standard base64 of an Ed25519 key
    // Our updater always checks an archive before unpacking it and always
    // requires a signed feed; the flags stay so the rule is written down.
    bool verifiesBeforeExtraction = true;
    bool requiresSignedFeed = true;

    // The running program's: its install folder and the build settings.
    static UpdateConfiguration bundled();
};

} // namespace zelvor
