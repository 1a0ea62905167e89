#pragma once
#include "ZelvorHosted/Reports/HostedReportStatus.hpp"
#include "ZelvorHosted/Requests/HostedServiceConfiguration.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelvor {

// hosted.json beside a clip: the hosted report made for it, where its page is,
// and its last known status and title. Its presence means the clip has been
// sent. A plain value; reading validates it from scratch every time.
struct HostedCaptureLink {
    static constexpr std::string_view fileName = "hosted.json";
    static constexpr std::size_t maximumFileBytes = 16'384;

    std::string captureID;
    std::string reportID;
    std::string serviceOrigin;
    std::string reportURL;
    std::string status;
    // Trimmed, never empty, at most 160 characters; none until the service names the report.
    std::optional<std::string> title;

    // The record of the capture directory, or none when it has no hosted.json.
    // HostedServiceError (invalidResponse) when the file is not a plain file of
    // at most 16 KiB, or when it names another service than the configured
    // one, a report id or capture id that is no UUID, or a report page other
    // than the origin's absolute "/reports/<reportID>". Errors of the file
    // system and JSON pass through.
    static std::optional<HostedCaptureLink> load(const std::filesystem::path& directory,
                                                 const HostedServiceConfiguration& configuration);

    // Takes the status the service reported; true when the status or the title
    // changed, so that the caller writes the record again. An empty title from
    // the service never clears a known one.
    bool apply(const HostedReportStatus& report);

    // The compact JSON of hosted.json, keys in declaration order, "title" left
    // out when there is none.
    std::string encoded() const;
    static HostedCaptureLink decode(std::string_view text);
    // Replaces hosted.json in the capture directory atomically (mode 0600).
    void save(const std::filesystem::path& directory) const;

    friend bool operator==(const HostedCaptureLink&, const HostedCaptureLink&) = default;
};

} // namespace zelvor
