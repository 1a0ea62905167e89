/*
 * Composes the user's sentence once, at construction, so what() can return a stored string without
 * building anything.
 */
#include "ZelvorCore/Capture/CaptureError.hpp"

#include <utility>

namespace zelvor {

CaptureError::CaptureError(Case errorCase, std::string text, std::int32_t statusCode)
    : case_(errorCase), text_(std::move(text)), statusCode_(statusCode) {
    // Operation "Open" with code -5 reads "Open failed (-5)."; an unavailable error shows its text
    // unchanged.
    description_ = case_ == Case::unavailable
                       ? text_
                       : text_ + " failed (" + std::to_string(statusCode_) + ").";
}

CaptureError CaptureError::unavailable(std::string message) {
    return CaptureError(Case::unavailable, std::move(message), 0);
}

CaptureError CaptureError::status(std::string operation, std::int32_t code) {
    return CaptureError(Case::status, std::move(operation), code);
}

} // namespace zelvor
