#pragma once
#include "ZelvorPlatform/Base/PlatformError.hpp"

#include <exception>

namespace zelvor {

// Reduces any error to a domain, a code and a description:
// - CaptureFailure and PlatformError keep their own;
// - CaptureError is "ZelvorCore.CaptureError" with its case's position;
// - a std::system_error of the errno categories is POSIXErrorDomain with errno;
//   other categories are named after the category;
// - anything else is named after its type, with code 0.
ErrorInfo bridgeError(const std::exception& error);
ErrorInfo bridgeError(std::exception_ptr error);

} // namespace zelvor
