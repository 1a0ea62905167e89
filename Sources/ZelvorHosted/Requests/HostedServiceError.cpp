/*
 * Builds the error that carries a failure kind, an optional HTTP status and a sentence, and tests
 * a caught exception for its kind. The public constructor and both factories end in the private
 * constructor, which hands the sentence to std::runtime_error so that what() returns it.
 */
#include "ZelvorHosted/Requests/HostedServiceError.hpp"

namespace zelvor {

HostedServiceError::HostedServiceError(Kind kind) : HostedServiceError(kind, std::nullopt, description(kind)) {}

HostedServiceError::HostedServiceError(Kind kind, std::optional<int> status, const std::string& text)
    : std::runtime_error(text), kind_(kind), status_(status) {}

// The status goes into both the sentence and status(): 503 puts "(503)" in the text. The plain
// constructor with Kind::rejected gives a sentence without a number and leaves status() empty.
HostedServiceError HostedServiceError::rejected(int status) {
    return HostedServiceError(Kind::rejected, status,
                              "Zelvornic could not complete this request (" + std::to_string(status) +
                                  "). Your recording is still on this computer.");
}

// The given text becomes what() unchanged, with no sentence of this class added.
HostedServiceError HostedServiceError::serverMessage(std::string text) {
    return HostedServiceError(Kind::serverMessage, std::nullopt, text);
}

std::string HostedServiceError::description(Kind kind) {
    switch (kind) {
    case Kind::rejected:
        return "Zelvornic could not complete this request. Your recording is still on this computer.";
    case Kind::serverMessage:
        // The text of this kind comes from the serverMessage factory; the plain constructor would
        // leave what() empty.
        return {};
    case Kind::notConfigured:
        return "This build has no report service configured. Your recording is still on this computer.";
    case Kind::invalidServiceURL:
        return "This build's report service address is not valid.";
    case Kind::invalidResponse:
        return "The report service returned an unexpected response. Please try again.";
    case Kind::signInRequired:
        return "Sign in to write a report. Your recording is still on this computer.";
    case Kind::pairingExpired:
        return "This sign-in request expired. Please start sign-in again.";
    case Kind::redirectRejected:
        return "The report service changed addresses unexpectedly. Please try again later.";
    case Kind::serviceUnavailable:
        return "Could not reach Zelvornic. Your recording is safe on this computer; try again when connected.";
    case Kind::uploadFailed:
        return "The recording did not finish uploading. Your original video is still on this computer.";
    case Kind::revokedLocallyOnly:
        return "Signed out on this computer. The server could not confirm revocation, so the previous session may "
               "remain valid until it expires.";
    case Kind::invalidCapture:
        return "This saved recording's metadata could not be read. The original video is still on this computer.";
    case Kind::inputTooLarge:
        return "This recording exceeds the current report size limit. Your original video is still on this computer.";
    }
    // Reached only by a value outside the enumerators, since each listed kind returns above.
    return {};
}

// An exception_ptr can be examined only by rethrowing it, so the failure is thrown and caught here
// and does not leave the method. The pointer must not be null, since rethrowing a null one is
// undefined.
bool HostedServiceError::isKind(const std::exception_ptr& failure, Kind kind) {
    try {
        std::rethrow_exception(failure);
    } catch (const HostedServiceError& error) {
        return error.kind() == kind;
    } catch (...) {
        return false;
    }
}

} // namespace zelvor
