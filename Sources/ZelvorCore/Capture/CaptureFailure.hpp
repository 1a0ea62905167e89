#pragma once
#include "ZelvorCore/Capture/RawValue.hpp"
#include "ZelvorPlatform/Base/PlatformError.hpp"

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace zelvor {

// Domains of the engine's own failures: the engine itself (source not
// delivering, encoder stalled) and the stop gate of the screen input.
inline constexpr std::string_view kCaptureEngineErrorDomain = "Zelvornic.Capture";
inline constexpr std::string_view kAVScreenSourceErrorDomain = "Zelvornic.AVFoundation";

// An error that can end or interrupt recording, classified once so that the
// controller decides by kind alone.
class CaptureFailure : public std::exception {
public:
    enum class Kind {
        permission,
        userStopped,
        unclassifiedStop,
        missingEntitlement,
        transient,
        sourceUnavailable,
        other,
    };

    CaptureFailure(std::string domain, std::int64_t code, Kind kind, std::string message);

    // Classifies any error: a CaptureFailure stays as it is, everything else
    // keeps its bridged domain, code and description and gets its kind from
    // the classification table.
    static CaptureFailure classify(const std::exception& error);
    static CaptureFailure classify(std::exception_ptr error);
    static CaptureFailure classify(const ErrorInfo& error);
    // The kind the table gives a domain and code; other for anything unlisted.
    static Kind kindFor(std::string_view domain, std::int64_t code);

    bool endsRecordingIntent() const;
    bool canRetry() const;

    const std::string& localizedDescription() const { return message; }
    const char* what() const noexcept override { return message.c_str(); }

    friend bool operator==(const CaptureFailure& a, const CaptureFailure& b) {
        return a.domain == b.domain && a.code == b.code && a.kind == b.kind && a.message == b.message;
    }

    std::string domain;
    std::int64_t code;
    Kind kind;
    std::string message;
};

// The user stopped the capture or it stopped for an unknown reason: the
// recording intent is dropped.
bool endsRecordingIntent(CaptureFailure::Kind kind);
// A passing failure or a source that is not delivering: retried automatically.
bool canRetry(CaptureFailure::Kind kind);

template <>
struct RawValues<CaptureFailure::Kind> {
    static constexpr std::array<std::string_view, 7> names{
        "permission", "userStopped", "unclassifiedStop", "missingEntitlement",
        "transient", "sourceUnavailable", "other"};
};

} // namespace zelvor
