#pragma once
#include "ZelvorCore/Capture/RawValue.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelvor {

// hosted-failure.json beside a clip: a retry reminder saying at which step the
// clip's last hosted submission failed, for the service it went to. A plain
// value; reading validates it from scratch every time.
struct HostedCaptureFailure {
    static constexpr std::string_view fileName = "hosted-failure.json";
    static constexpr std::size_t maximumFileBytes = 1'024;

    // Creating the report or uploading the clip; the service could not finish
    // the report; following the report's status.
    enum class Stage { upload, report, status };

    std::int64_t v = 1;
    std::string origin;
    Stage stage = Stage::upload;

    // Replaces hosted-failure.json atomically (mode 0600); on failure the
    // previous file stays as it was.
    void save(const std::filesystem::path& directory) const;
    // The reminder of the capture directory for this origin: none when there
    // is no file, or it is of another version or another service's.
    // HostedServiceError (invalidResponse) when the file is a link, not a
    // plain file or larger than 1 KiB; errors of the file system and JSON (a
    // stage outside the three) pass through.
    static std::optional<HostedCaptureFailure> load(const std::filesystem::path& directory,
                                                    std::string_view origin);
    // Deletes hosted-failure.json when it is there.
    static void remove(const std::filesystem::path& directory);

    std::string encoded() const;
    static HostedCaptureFailure decode(std::string_view text);

    friend bool operator==(const HostedCaptureFailure&, const HostedCaptureFailure&) = default;
};

template <>
struct RawValues<HostedCaptureFailure::Stage> {
    static constexpr std::array<std::string_view, 3> names{"upload", "report", "status"};
};

} // namespace zelvor
