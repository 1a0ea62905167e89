#pragma once
#include "ZelvorHosted/Telemetry/NativeTelemetryBatch.hpp"
#include "ZelvorPlatform/Async/Task.hpp"
#include "ZelvorPlatform/Files/Uuid.hpp"
#include "ZelvorPlatform/Settings/UserDefaults.hpp"

namespace zelvor {

// What the application's reliability events need of the application state,
// which implements it. Called on the main executor only.
class ReliabilityHost {
public:
    virtual ~ReliabilityHost() = default;

    // The user's choice to share reliability data ("shareReliabilityData").
    virtual bool shareReliabilityData() const = 0;
    // The device holds an approved sign-in at the hosted service.
    virtual bool hostedSignedIn() const = 0;
    // Renewed whenever the hosted session is reset.
    virtual Uuid hostedSessionRevision() const = 0;
    // The user defaults, where "pendingUpdateFromBuild" is kept.
    virtual UserDefaults& userDefaults() = 0;
    // Sends one batch with the hosted client; finishes at once without
    // sending when there is no client. Throws when the batch did not go.
    virtual Task<> sendTelemetry(NativeTelemetryBatch batch) = 0;
};

} // namespace zelvor
