/*
 * Splits an event's raw value at its dot into name and outcome, and decides from the name alone
 * whether the event may carry a duration.
 */
#include "ZelvorHosted/Telemetry/NativeReliabilityEvent.hpp"

#include <algorithm>

namespace zelvor {

std::string_view eventName(NativeReliabilityEvent event) {
    const std::string_view raw = rawValue(event);
    return raw.substr(0, raw.find('.'));
}

std::string_view eventOutcome(NativeReliabilityEvent event) {
    const std::string_view raw = rawValue(event);
    return raw.substr(raw.find('.') + 1);
}

bool permitsDuration(NativeReliabilityEvent event) {
    // Matching by name covers every outcome: captureNotReady ("capture.not_ready") permits a
    // duration just as captureSaved does.
    static constexpr std::array<std::string_view, 5> timed{"capture", "review_submit", "report_upload",
                                                           "update_check", "update_download"};
    return std::find(timed.begin(), timed.end(), eventName(event)) != timed.end();
}

} // namespace zelvor
