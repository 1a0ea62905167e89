/*
 * Converts processing modes to their stored texts and back; parsing compares with rawValue, so the
 * two directions cannot drift apart.
 */
#include "ZelvorApp/Editing/ProcessingMode.hpp"

namespace zelvor {

std::string_view rawValue(ProcessingMode mode) { return mode == ProcessingMode::local ? "local" : "cloud"; }

std::optional<ProcessingMode> processingModeFromRawValue(std::string_view raw) {
    // The match is exact: "Local" gives no mode.
    for (const ProcessingMode mode : allProcessingModes)
        if (raw == rawValue(mode)) return mode;
    return std::nullopt;
}

} // namespace zelvor
