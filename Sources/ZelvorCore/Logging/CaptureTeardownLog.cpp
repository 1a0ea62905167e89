/*
 * Writes the progress of one teardown as key=value lines that share an operation id and a start
 * time. begin fixes both, record picks the clock reading and the level, and line does the
 * formatting from its arguments alone, so a given time yields the same text. Error domains pass
 * through an allow-list when a failure is built, before they reach a line.
 */
#include "ZelvorCore/Logging/CaptureTeardownLog.hpp"

#include "ZelvorCore/Capture/ErrorBridge.hpp"
#include "ZelvorPlatform/Base/NumberFormat.hpp"
#include "ZelvorPlatform/X11/ScreenErrorCodes.hpp"
#include "ZelvorPlatform/Media/VideoEncoderSession.hpp"

#include <algorithm>
#include <utility>

namespace zelvor {

namespace {

// Three states: -1 for unknown, 1 for true, 0 for false.
std::string flag(const std::optional<bool>& value) {
    if (!value) return "-1";
    return *value ? "1" : "0";
}

} // namespace

std::string_view teardownLogDomain(std::string_view domain) {
    for (const std::string_view known :
         {kScreenStreamErrorDomain, kScreenInputErrorDomain, std::string_view(kEncoderErrorDomain),
          std::string_view(kPosixErrorDomain)})
        if (domain == known) return known;
    return "other";
}

// The domain is narrowed here, at construction, because line prints the stored string as it is.
// The other two constructors bridge their exception to an ErrorInfo and end up here.
CaptureTeardownFailure::CaptureTeardownFailure(const ErrorInfo& error)
    : domain(teardownLogDomain(error.domain)), code(error.code) {}

CaptureTeardownFailure::CaptureTeardownFailure(const std::exception& error)
    : CaptureTeardownFailure(bridgeError(error)) {}

CaptureTeardownFailure::CaptureTeardownFailure(std::exception_ptr error)
    : CaptureTeardownFailure(bridgeError(std::move(error))) {}

CaptureTeardownLog CaptureTeardownLog::begin(CaptureBackend backend, CaptureTeardownScope scope, Logger logger,
                                             const Clock& clock) {
    // The clock is kept by address, so it must outlive every copy of the returned log.
    return CaptureTeardownLog{Uuid::random(), clock.now(), backend, scope, std::move(logger), &clock};
}

std::string CaptureTeardownLog::line(CaptureTeardownStage stage, const CaptureTeardownDetails& details,
                                     double now) const {
    // Seconds become milliseconds: started at 10.0 and written at 10.25 gives 250. A reading
    // earlier than the start gives 0, not a negative time.
    const double elapsedMs = std::max((now - startedAt) * 1000, 0.0);
    std::string text;
    text.reserve(256);
    text += "event=";
    text += rawValue(stage);
    text += " scope=";
    text += rawValue(scope);
    text += " operation=" + operation.string();
    text += " backend=";
    text += rawValue(backend);
    text += " elapsed_ms=" + formatFixed(elapsedMs);
    text += " had_engine=" + flag(details.hadEngine);
    text += " pending_encodes=" + std::to_string(details.pendingFrames);
    text += " source_running=" + flag(details.sourceRunning);
    text += " input_count=" + std::to_string(details.inputCount);
    text += " output_count=" + std::to_string(details.outputCount);
    text += " error_domain=" + (details.failure ? details.failure->domain : std::string("none"));
    text += " error_code=" + std::to_string(details.failure ? details.failure->code : 0);
    return text;
}

void CaptureTeardownLog::record(CaptureTeardownStage stage, const CaptureTeardownDetails& details) const {
    const double now = clock ? clock->now() : hostClockSeconds();
    logger.log(details.failure ? LogLevel::error : LogLevel::standard, line(stage, details, now));
}

} // namespace zelvor
