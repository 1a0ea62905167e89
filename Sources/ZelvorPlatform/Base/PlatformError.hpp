#pragma once
#include <stdexcept>
#include <string>

namespace zelvor {

// The value every platform failure becomes: a domain, a code and a sentence.
// Capture failures are classified from the domain and code alone.
struct ErrorInfo {
    std::string domain;
    long code = 0;
    std::string message;

    friend bool operator==(const ErrorInfo&, const ErrorInfo&) = default;
};

// A thrown platform error carrying its ErrorInfo; what() is the sentence.
class PlatformError : public std::runtime_error {
public:
    explicit PlatformError(ErrorInfo info);
    PlatformError(std::string domain, long code, std::string message);
    const ErrorInfo& info() const noexcept { return info_; }

private:
    ErrorInfo info_;
};

// Domain of failures that came from errno.
inline constexpr const char* kPosixErrorDomain = "POSIXErrorDomain";

// A PlatformError for errno, naming the operation that failed.
PlatformError posixError(int errnum, const std::string& operation);

} // namespace zelvor
