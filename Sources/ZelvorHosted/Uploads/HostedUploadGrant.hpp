#pragma once
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Files/Json.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvor {

// One upload the service grants with a created report: which file, where
// to, how, and until when. Decoded from an element of the create answer's
// "uploads"; every key is required (invalidResponse otherwise).
struct HostedUploadGrant {
    std::string kind; // video, firstFrame or finalFrame
    std::string url;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string expiresAt;

    static HostedUploadGrant decode(const Json& element);
};

// A checked grant: PUT to `url` with exactly one header, Content-Type.
struct HostedUploadRequest {
    std::string kind;
    std::string url;
    std::string contentType;

    friend bool operator==(const HostedUploadRequest&, const HostedUploadRequest&) = default;
};

// The blob hosts besides the service's own origin that uploads may go to,
// settings of the build. Empty values accept nothing.
struct HostedUploadHosts {
    // Lower-case host of the blob service's upload interface; only its path "/api/blob/".
    std::string blobAPIHost;
    // A host-name suffix beginning with a dot; any https address on a host ending with it.
    std::string blobHostSuffix;

    // The two build settings, each kept only when it is what it names: a
    // host name (letters, digits, hyphens, dots between labels), the suffix
    // with its leading dot; any other value is empty, no such host.
    static HostedUploadHosts fromSettings(std::string_view blobAPIHost, std::string_view blobHostSuffix);

    friend bool operator==(const HostedUploadHosts&, const HostedUploadHosts&) = default;
};

// What the uploads send: the clip streamed from an open descriptor (never
// read whole into memory) and the two frame images from memory.
struct HostedUploadBodies {
    std::shared_ptr<const UniqueFd> video;
    std::int64_t videoBytes = 0;
    // The digest the report announced (lower-case hex): the clip's bytes are
    // hashed as they stream and the upload fails before its last byte when
    // they differ. Empty: not checked.
    std::string videoSHA256;
    std::string firstFrame;
    std::string finalFrame;
};

// The service's answer to the completion of a report.
struct HostedCompletion {
    std::string reportID;
    std::string reportURL;
    std::string status; // stored as returned

    friend bool operator==(const HostedCompletion&, const HostedCompletion&) = default;
};

} // namespace zelvor
