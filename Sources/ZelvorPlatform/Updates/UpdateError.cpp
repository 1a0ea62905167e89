/*
 * Builds the updater's exceptions by handing PlatformError the updater's domain, the code as a
 * number and the sentence that belongs to it. The sentence lookup is static and reads no object,
 * which lets the constructor call it before the base exists.
 */
#include "ZelvorPlatform/Updates/UpdateError.hpp"

namespace zelvor {

UpdateError::UpdateError(Code code) : PlatformError(kUpdaterErrorDomain, static_cast<long>(code), sentence(code)) {}

const char* UpdateError::sentence(Code code) {
    // Without a default label, a compiler that warns about unhandled enumerators can point at a
    // new code that has no sentence yet.
    switch (code) {
    case Code::noUpdateAvailable:
        return "Zelvornic is up to date.";
    case Code::insecureAddress:
        return "The update address is not a secure https address, so nothing was downloaded.";
    case Code::feedUnavailable:
        return "The update information could not be loaded. Check your connection and try again.";
    case Code::feedSignatureInvalid:
        return "The update information is not signed with Zelvornic's key, so it was ignored.";
    case Code::feedInvalid:
        return "The update information could not be read, so it was ignored.";
    case Code::downloadFailed:
        return "The update could not be downloaded. Check your connection and try again.";
    case Code::downloadSizeMismatch:
        return "The downloaded update does not have the size it should have, so it was discarded.";
    case Code::archiveSignatureInvalid:
        return "The downloaded update is not signed with Zelvornic's key, so it was discarded.";
    case Code::archiveUnsafe:
        return "The downloaded update holds items that would land outside its own folder, so it was discarded.";
    case Code::archiveUnreadable:
        return "The downloaded update could not be unpacked, so it was discarded.";
    case Code::archiveTooLarge:
        return "The downloaded update unpacks to more than an update may hold, so it was discarded.";
    // Unpacking ends with this code too when a write fails, for example on a full disk.
    case Code::installFailed:
        return "The update could not be installed. The installed version is unchanged.";
    case Code::relaunchFailed:
        return "The updated version could not be started, so the previous version was put back.";
    case Code::cancelled:
        return "The update was cancelled.";
    case Code::stopped:
        return "The update was stopped before it finished.";
    }
    // Every enumerator returns above, so only a number cast to Code that matches none of them,
    // such as 4003, gets here.
    return "The update failed.";
}

} // namespace zelvor
