#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvor {

// A hosted report as the service describes it now.
struct HostedReportStatus {
    std::string id;
    std::string title;    // empty when the service sent none
    std::string markdown; // empty when the service sent none
    std::int64_t version = 0;
    std::string status; // uploading, queued, generating, ready or failed
    std::optional<std::string> errorCode;
    std::string reportURL; // on the service origin, "/reports/" + id, no query

    friend bool operator==(const HostedReportStatus&, const HostedReportStatus&) = default;
};

// One of the five statuses a hosted report can have.
bool isHostedReportStatus(std::string_view status);

} // namespace zelvor
