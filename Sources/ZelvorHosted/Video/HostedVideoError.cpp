/*
 * Maps each failure kind to its user-facing sentence, which the constructor also hands to
 * std::runtime_error, so what() and message() agree.
 */
#include "ZelvorHosted/Video/HostedVideoError.hpp"

#include <string>

namespace zelvor {

HostedVideoError::HostedVideoError(Kind kind) : std::runtime_error(std::string(message(kind))), kind_(kind) {}

std::string_view HostedVideoError::message(Kind kind) {
    switch (kind) {
    case Kind::invalidRecording:
        return "This recording could not be prepared for a report. The original video is still on this computer.";
    case Kind::decodeFailed:
        return "Could not read the saved video's first and final frames. The original video is still on this "
               "computer.";
    case Kind::recordingChanged:
        return "The saved video changed while preparing its report. Please try again.";
    case Kind::anchorTooLarge:
        return "This recording's full-resolution images exceed the current upload limit. The original video is "
               "still on this computer.";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new kind lacks its sentence.
    return {};
}

} // namespace zelvor
