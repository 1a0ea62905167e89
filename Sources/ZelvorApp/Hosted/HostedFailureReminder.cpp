/*
 * Writes, removes and reads back a clip's failure reminder, turning exceptions derived from
 * std::exception into a sentence or an empty answer.
 */
#include "ZelvorApp/Hosted/HostedFailureReminder.hpp"

#include <exception>

namespace zelvor {

std::optional<std::string> HostedFailureReminder::save(const std::filesystem::path& directory, Stage stage) const {
    // An empty result means there is no sentence to show, so a skipped write looks the same to the
    // caller as a successful one.
    if (!origin_) return std::nullopt;
    try {
        HostedCaptureFailure{1, *origin_, stage}.save(directory);
        return std::nullopt;
    } catch (const std::exception&) {
        return std::string(notSavedText);
    }
}

// Needs no origin, unlike save and kept, so the removal is attempted even when no service is
// configured.
std::optional<std::string> HostedFailureReminder::clear(const std::filesystem::path& directory) const {
    try {
        HostedCaptureFailure::remove(directory);
        return std::nullopt;
    } catch (const std::exception&) {
        return std::string(notClearedText);
    }
}

std::optional<HostedFailureReminder::Stage> HostedFailureReminder::kept(const std::filesystem::path& directory) const {
    if (!origin_) return std::nullopt;
    try {
        if (const auto reminder = HostedCaptureFailure::load(directory, *origin_)) return reminder->stage;
    } catch (const std::exception&) {
        // An unreadable reminder is left as it is; it never marks the clip.
    }
    return std::nullopt;
}

} // namespace zelvor
