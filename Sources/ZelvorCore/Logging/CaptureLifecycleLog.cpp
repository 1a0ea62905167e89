#include "ZelvorCore/Logging/CaptureLifecycleLog.hpp"

#include "ZelvorPlatform/Base/NumberFormat.hpp"
#include "ZelvorPlatform/X11/ScreenErrorCodes.hpp"

#include <utility>

namespace zelvor {

std::string_view lifecycleLogDomain(std::string_view domain) {
    for (const std::string_view known : {kScreenStreamErrorDomain, kScreenInputErrorDomain, kAVScreenSourceErrorDomain})
        if (domain == known) return known;
    return "other";
}

CaptureLifecycleLog::CaptureLifecycleLog(Logger logger) : logger_(std::move(logger)) {}

std::string CaptureLifecycleLog::line(const CaptureLifecycleEntry& entry) {
    std::string text;
    text.reserve(256);
    text += "event=" + entry.event;
    text += " generation=" + entry.generation.string();
    text += " attempt=" + std::to_string(entry.attempt);
    text += " reason=" + entry.reason;
    text += " error_domain=";
    // An entry without a failure reads error_domain=other error_code=0. An unlisted domain also
    // reads other, but keeps its own code.
    text += entry.failure ? lifecycleLogDomain(entry.failure->domain) : std::string_view("other");
    text += " error_code=" + std::to_string(entry.failure ? entry.failure->code : 0);
    text += " delay_seconds=" + formatFixed(entry.delaySeconds);
    // 0 means no display was selected; runSelectDisplay refuses 0 as a choice.
    text += " source_display_id=" + std::to_string(entry.selectedDisplayID.value_or(0));
    text += " capture_backend=";
    text += rawValue(entry.backend);
    return text;
}

void CaptureLifecycleLog::record(const CaptureLifecycleEntry& entry) const { logger_.info(line(entry)); }

} // namespace zelvor
