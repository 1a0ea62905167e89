/*
 * Turns an error of any type into one value whose kind decides how recording reacts. An exception
 * pointer is rethrown to reach the exception behind it, a std::exception is bridged to a domain,
 * code and message, and the table then supplies the kind. The two predicates read nothing but that
 * kind, so listing a code in a row is enough to change the reaction to it.
 */
#include "ZelvorCore/Capture/CaptureFailure.hpp"

#include "ZelvorCore/Capture/ErrorBridge.hpp"
#include "ZelvorPlatform/X11/ScreenErrorCodes.hpp"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace zelvor {

namespace {

struct ClassifiedCodes {
    std::string_view domain;
    // Copying a row does not copy its codes: the list only refers to an array that lives as long
    // as the static table.
    std::initializer_list<std::int64_t> codes;
    CaptureFailure::Kind kind;
};

using K = CaptureFailure::Kind;
using S = ScreenStreamError;
using I = ScreenInputError;

// The one table from a screen source's domain and code to a kind.
const ClassifiedCodes kTable[] = {
    {kScreenStreamErrorDomain, {errorCode(S::permissionDenied)}, K::permission},
    {kScreenStreamErrorDomain, {errorCode(S::missingEntitlement)}, K::missingEntitlement},
    {kScreenStreamErrorDomain,
     {errorCode(S::connectionInvalid), errorCode(S::connectionInterrupted), errorCode(S::internalFailure),
      errorCode(S::systemStopped)},
     K::transient},
    {kScreenStreamErrorDomain,
     {errorCode(S::noWindowList), errorCode(S::noDisplayList), errorCode(S::noCaptureSource)},
     K::sourceUnavailable},
    {kScreenStreamErrorDomain, {errorCode(S::userStopped)}, K::userStopped},
    {kScreenInputErrorDomain, {errorCode(I::notAuthorized), errorCode(I::notAuthorizedToUseDevice)}, K::permission},
    {kScreenInputErrorDomain,
     {errorCode(I::deviceWasDisconnected), errorCode(I::deviceNotConnected), errorCode(I::screenCaptureFailed)},
     K::sourceUnavailable},
};

} // namespace

CaptureFailure::CaptureFailure(std::string domain, std::int64_t code, Kind kind, std::string message)
    : domain(std::move(domain)), code(code), kind(kind), message(std::move(message)) {}

CaptureFailure::Kind CaptureFailure::kindFor(std::string_view domain, std::int64_t code) {
    // Domain and code must both match, so the same number under another domain falls through to
    // other.
    for (const auto& row : kTable)
        if (row.domain == domain && std::find(row.codes.begin(), row.codes.end(), code) != row.codes.end())
            return row.kind;
    return Kind::other;
}

CaptureFailure CaptureFailure::classify(const ErrorInfo& error) {
    return CaptureFailure(error.domain, error.code, kindFor(error.domain, error.code), error.message);
}

CaptureFailure CaptureFailure::classify(const std::exception& error) {
    // Returned before bridging, which would drop the kind: no table row yields unclassifiedStop,
    // so such a failure would come back as something else.
    if (const auto* failure = dynamic_cast<const CaptureFailure*>(&error)) return *failure;
    return classify(bridgeError(error));
}

CaptureFailure CaptureFailure::classify(std::exception_ptr error) {
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return classify(e);
        } catch (...) {
        }
    }
    // Reached for a null pointer and for a thrown value that is not a std::exception; the bridge
    // gives both its unknown error.
    return classify(bridgeError(error));
}

bool CaptureFailure::endsRecordingIntent() const { return zelvor::endsRecordingIntent(kind); }

bool CaptureFailure::canRetry() const { return zelvor::canRetry(kind); }

bool endsRecordingIntent(CaptureFailure::Kind kind) {
    return kind == CaptureFailure::Kind::userStopped || kind == CaptureFailure::Kind::unclassifiedStop;
}

// No kind satisfies both predicates, and permission, missingEntitlement and other satisfy neither.
bool canRetry(CaptureFailure::Kind kind) {
    return kind == CaptureFailure::Kind::transient || kind == CaptureFailure::Kind::sourceUnavailable;
}

} // namespace zelvor
