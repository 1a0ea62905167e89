#pragma once
#include "ZelvorHosted/Records/HostedCaptureFailure.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelvor {

// The retry reminder that a failed hosted stage leaves beside a clip
// (hosted-failure.json) for the configured service, so that the clip still
// asks for attention after a restart. Without a service nothing is written
// or read. Failures are answered with the sentence the workflow shows, never
// thrown: a reminder that cannot be kept must not stop the report.
class HostedFailureReminder {
public:
    using Stage = HostedCaptureFailure::Stage;

    static constexpr std::string_view notSavedText =
        "Your video is saved, but this report's retry reminder could not be saved.";
    static constexpr std::string_view notClearedText =
        "Your report continued, but its old retry reminder could not be cleared.";

    // `origin`: the absolute string of the configured service base address;
    // none when no service is configured.
    explicit HostedFailureReminder(std::optional<std::string> origin) : origin_(std::move(origin)) {}

    // Writes the reminder for the stage; notSavedText when it could not be written.
    std::optional<std::string> save(const std::filesystem::path& directory, Stage stage) const;
    // Removes the reminder (none is no error); notClearedText when it could not be removed.
    std::optional<std::string> clear(const std::filesystem::path& directory) const;
    // The stage of the reminder kept for this service, read back from the
    // directory; none when there is none, it is another service's, or it
    // cannot be read.
    std::optional<Stage> kept(const std::filesystem::path& directory) const;

private:
    std::optional<std::string> origin_;
};

} // namespace zelvor
