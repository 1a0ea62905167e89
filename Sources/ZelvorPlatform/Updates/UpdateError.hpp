#pragma once
#include "ZelvorPlatform/Base/PlatformError.hpp"

namespace zelvor {

// Domain of the updater's own failures; its codes tell the application how to
// report an ended update cycle (an update that is not there, a cancellation
// and a stop are not failures).
inline constexpr const char* kUpdaterErrorDomain = "ZelvornicUpdaterErrorDomain";

// A failure of the updater, carrying the sentence shown to the user.
class UpdateError : public PlatformError {
public:
    enum class Code : long {
        noUpdateAvailable = 1001,
        insecureAddress = 2001,
        feedUnavailable = 2002,
        feedSignatureInvalid = 2003,
        feedInvalid = 2004,
        downloadFailed = 3001,
        downloadSizeMismatch = 3002,
        archiveSignatureInvalid = 3003,
        archiveUnsafe = 3004,
        archiveUnreadable = 3005,
        archiveTooLarge = 3006,
        installFailed = 4001,
        relaunchFailed = 4002,
        // The user cancelled the download.
        cancelled = 4007,
        // The updater was stopped (the application quit) before the cycle ended.
        stopped = 4008,
    };

    explicit UpdateError(Code code);
    Code code() const noexcept { return static_cast<Code>(info().code); }

    // The sentence of each code.
    static const char* sentence(Code code);
};

} // namespace zelvor
