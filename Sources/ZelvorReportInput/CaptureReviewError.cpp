/*
 * Supplies the fixed user-facing sentence for a failure kind and stores that same sentence as the
 * exception's what() text.
 */
#include "ZelvorReportInput/CaptureReviewError.hpp"

#include <string>

namespace zelvor {

// The base class takes a std::string, so the view is copied into one first; message() is static
// and can therefore run before the object exists.
CaptureReviewError::CaptureReviewError(Kind kind) : std::runtime_error(std::string(message(kind))), kind_(kind) {}

std::string_view CaptureReviewError::message(Kind kind) {
    switch (kind) {
    case Kind::invalidSelection:
        return "Select at least half a second of video and keep your note under 2,000 characters.";
    case Kind::invalidRecording:
        return "This saved recording could not be read. Your original clip is still on this computer.";
    case Kind::exportFailed:
        return "The selected clip could not be prepared. Your original recording is still on this computer. Try "
               "again.";
    case Kind::recordingChanged:
        return "The original recording changed while preparing your report. Please try again.";
    case Kind::alreadyPrepared:
        return "This clip already has a report selection. Retry it with the same trim and note.";
    case Kind::invalidPreparedCapture:
        return "The saved report selection is incomplete or has changed. Your original recording is still on this "
               "computer.";
    }
    // Reached only by a value outside the enumerators; the result is then an empty text.
    return {};
}

} // namespace zelvor
