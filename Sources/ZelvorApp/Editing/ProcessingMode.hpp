#pragma once
#include <array>
#include <optional>
#include <string_view>

namespace zelvor {

// Which report engine runs when the build has no hosted service: the
// JavaScript one (cloud) or the sandboxed local one. The raw values are
// stored in the user defaults and are the only mode texts that ever reach a
// report's file name.
enum class ProcessingMode { cloud, local };

inline constexpr std::array<ProcessingMode, 2> allProcessingModes{ProcessingMode::cloud, ProcessingMode::local};

std::string_view rawValue(ProcessingMode mode);
// Exactly "cloud" or "local"; anything else has no mode.
std::optional<ProcessingMode> processingModeFromRawValue(std::string_view raw);

} // namespace zelvor
