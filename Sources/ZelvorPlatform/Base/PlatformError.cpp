/*
 * Builds the exception type that pairs an ErrorInfo with the what() text, and fills it from errno
 * values.
 */
#include "ZelvorPlatform/Base/PlatformError.hpp"

#include <cstring>
#include <utility>

namespace zelvor {

// The base is initialised first, so the message is copied before info is moved from.
PlatformError::PlatformError(ErrorInfo info) : std::runtime_error(info.message), info_(std::move(info)) {}

PlatformError::PlatformError(std::string domain, long code, std::string message)
    : PlatformError(ErrorInfo{std::move(domain), code, std::move(message)}) {}

PlatformError posixError(int errnum, const std::string& operation) {
    char buffer[256];
    // The GNU strerror_r may return a static text and leave buffer untouched, so only the returned
    // pointer is used.
    const char* text = strerror_r(errnum, buffer, sizeof buffer);
    return PlatformError(kPosixErrorDomain, errnum, operation + ": " + text);
}

} // namespace zelvor
