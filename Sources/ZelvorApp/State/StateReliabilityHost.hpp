#pragma once
#include "ZelvorApp/Reliability/ReliabilityHost.hpp"

namespace zelvor {

class AppState;

// The application state as its reliability events see it: the sharing
// choice, the hosted sign-in and session, the user defaults, and the
// telemetry sender, which uploads a batch with the hosted client.
//
// Main executor only, like the state. The sender holds the state through its
// lifetime token, so a batch whose upload begins after the state is gone is
// simply not sent.
class StateReliabilityHost final : public ReliabilityHost {
public:
    explicit StateReliabilityHost(AppState& state) : state_(state) {}

    bool shareReliabilityData() const override;
    bool hostedSignedIn() const override;
    Uuid hostedSessionRevision() const override;
    UserDefaults& userDefaults() override;
    // Nothing without a hosted client; otherwise the client's upload, whose
    // error reaches the telemetry recorder unchanged.
    Task<> sendTelemetry(NativeTelemetryBatch batch) override;

private:
    AppState& state_;
};

} // namespace zelvor
