#pragma once
#include "ZelvorCore/Capture/CaptureFailure.hpp"
#include "ZelvorCore/Capture/CaptureTypes.hpp"
#include "ZelvorCore/Logging/RecorderLoggers.hpp"
#include "ZelvorPlatform/Logging/LogSink.hpp"
#include "ZelvorPlatform/Files/Uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvor {

// The lifecycle log's name for a failure domain: the screen sources' domains
// and the screen input's stop domain as themselves, anything else "other"
// (the engine's own "Zelvornic.Capture" included).
std::string_view lifecycleLogDomain(std::string_view domain);

// One decision of the recording controller.
struct CaptureLifecycleEntry {
    std::string event;
    Uuid generation;          // the controller's generation at that moment
    std::int64_t attempt = 0; // the controller's failure count
    std::string reason;
    std::optional<CaptureFailure> failure;
    double delaySeconds = 0; // 0 when not applicable
    std::optional<std::uint32_t> selectedDisplayID;
    CaptureBackend backend = CaptureBackend::screenCaptureKit;
};

// Writes the controller's lifecycle lines, always at the info level.
class CaptureLifecycleLog {
public:
    explicit CaptureLifecycleLog(Logger logger = recorderLifecycleLogger());

    void record(const CaptureLifecycleEntry& entry) const;
    static std::string line(const CaptureLifecycleEntry& entry);

private:
    Logger logger_;
};

} // namespace zelvor
