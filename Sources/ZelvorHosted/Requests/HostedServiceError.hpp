#pragma once
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace zelvor {

// The failures of the hosted road, each with the sentence the user sees.
// Two cases carry a value: the HTTP status of `rejected` and the service's
// own text of `serverMessage`.
class HostedServiceError : public std::runtime_error {
public:
    enum class Kind {
        rejected,
        serverMessage,
        notConfigured,
        invalidServiceURL,
        invalidResponse,
        signInRequired,
        pairingExpired,
        redirectRejected,
        serviceUnavailable,
        uploadFailed,
        revokedLocallyOnly,
        invalidCapture,
        inputTooLarge,
    };

    explicit HostedServiceError(Kind kind);
    static HostedServiceError rejected(int status);
    static HostedServiceError serverMessage(std::string text);

    Kind kind() const noexcept { return kind_; }
    // Whether a caught failure is a service error of this kind.
    static bool isKind(const std::exception_ptr& failure, Kind kind);
    // The status of `rejected`, else none.
    std::optional<int> status() const noexcept { return status_; }

    friend bool operator==(const HostedServiceError& a, const HostedServiceError& b) {
        return a.kind_ == b.kind_ && a.status_ == b.status_ && std::string(a.what()) == b.what();
    }

private:
    HostedServiceError(Kind kind, std::optional<int> status, const std::string& text);
    static std::string description(Kind kind);

    Kind kind_;
    std::optional<int> status_;
};

} // namespace zelvor
