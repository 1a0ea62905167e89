#pragma once
#include <stdexcept>
#include <string_view>

namespace zelvor {

// The failures of preparing and reading a report input, each with the one
// sentence the user sees.
class CaptureReviewError : public std::runtime_error {
public:
    enum class Kind {
        invalidSelection,
        invalidRecording,
        exportFailed,
        recordingChanged,
        alreadyPrepared,
        invalidPreparedCapture,
    };

    explicit CaptureReviewError(Kind kind);
    Kind kind() const noexcept { return kind_; }
    static std::string_view message(Kind kind);

private:
    Kind kind_;
};

} // namespace zelvor
