#pragma once
#include <stdexcept>
#include <string_view>

namespace zelvor {

// The failures of preparing a clip for upload, each with the one sentence the
// user sees.
class HostedVideoError : public std::runtime_error {
public:
    enum class Kind { invalidRecording, decodeFailed, recordingChanged, anchorTooLarge };

    explicit HostedVideoError(Kind kind);
    Kind kind() const noexcept { return kind_; }
    static std::string_view message(Kind kind);

private:
    Kind kind_;
};

} // namespace zelvor
