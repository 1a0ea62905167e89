/*
 * Names the steps of an update for telemetry and pairs each enumerator with its text.
 */
#pragma once
#include "ZelvorCore/Capture/RawValue.hpp"

#include <array>
#include <string_view>

namespace zelvor {

// The software-update events the updater reports for reliability telemetry.
enum class MacUpdateEvent {
    checkStarted,
    updateFound,
    noUpdate,
    downloadStarted,
    downloaded,
    downloadFailed,
    downloadCancelled,
    scheduled,
    installing,
    failed,
};

template <>
struct RawValues<MacUpdateEvent> {
    // Entries stand in the enumerators' order: downloadStarted has the value 3 and its name is at
    // index 3.
    static constexpr std::array<std::string_view, 10> names{
        "checkStarted", "updateFound", "noUpdate",  "downloadStarted", "downloaded",
        "downloadFailed", "downloadCancelled", "scheduled", "installing", "failed",
    };
};

} // namespace zelvor
