/*
 * Reduces an exception to a domain, a code and a description by testing its dynamic type, the
 * project's own errors first. An exception pointer is rethrown so that the same tests can run on
 * the object behind it. An exception that no test recognises is still reported, under its type's
 * name.
 */
#include "ZelvorCore/Capture/ErrorBridge.hpp"

#include "ZelvorCore/Capture/CaptureError.hpp"
#include "ZelvorCore/Capture/CaptureFailure.hpp"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <system_error>
#include <typeinfo>

namespace zelvor {

namespace {

std::string typeName(const std::type_info& type) {
    int status = 0;
    // The demangler allocates its result with malloc, hence free as the deleter; if it fails, the
    // raw type name is used.
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

ErrorInfo fromSystemError(const std::system_error& error) {
    const auto& category = error.code().category();
    // Both categories carry errno values here, so ENOENT becomes code 2 in one domain whichever
    // category it came with.
    const bool errnoCategory = category == std::generic_category() || category == std::system_category();
    return ErrorInfo{errnoCategory ? std::string(kPosixErrorDomain) : std::string(category.name()),
                     error.code().value(), error.what()};
}

} // namespace

ErrorInfo bridgeError(const std::exception& error) {
    // The first match returns, so a type derived from another tested type must be tested before it
    // to keep its own details.
    if (const auto* failure = dynamic_cast<const CaptureFailure*>(&error))
        return ErrorInfo{failure->domain, failure->code, failure->message};
    if (const auto* captureError = dynamic_cast<const CaptureError*>(&error))
        return ErrorInfo{std::string(CaptureError::domain), captureError->code(),
                         captureError->localizedDescription()};
    if (const auto* platform = dynamic_cast<const PlatformError*>(&error)) return platform->info();
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) return fromSystemError(*system);
    // typeid looks through the reference to the dynamic type: a std::runtime_error is named as
    // such, not as std::exception.
    return ErrorInfo{typeName(typeid(error)), 0, error.what()};
}

ErrorInfo bridgeError(std::exception_ptr error) {
    if (!error) return ErrorInfo{"Zelvornic.UnknownError", 0, "An unknown error occurred."};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return bridgeError(e);
    } catch (...) {
        return ErrorInfo{"Zelvornic.UnknownError", 0, "An unknown error occurred."};
    }
}

} // namespace zelvor
