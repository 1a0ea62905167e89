#include "ZelvorApp/State/StateReliabilityHost.hpp"

#include "ZelvorApp/State/AppState.hpp"

#include <utility>

namespace zelvor {

namespace {

// Takes the lifetime token, not the host: the task begins in a later job,
// when the state may be gone.
Task<> sendWithHostedClient(AppState::Lifetime lifetime, NativeTelemetryBatch batch) {
    AppState* state = AppState::alive(lifetime);
    if (!state) co_return;
    HostedServiceClient* client = state->hostedClient();
    if (!client) co_return;
    Task<> sending = client->sendTelemetry(std::move(batch));
    co_await sending;
}

} // namespace

bool StateReliabilityHost::shareReliabilityData() const { return state_.shareReliabilityData().value(); }

bool StateReliabilityHost::hostedSignedIn() const { return state_.hosted().hostedSignedIn.value(); }

Uuid StateReliabilityHost::hostedSessionRevision() const { return state_.hosted().hostedSessionRevision; }

UserDefaults& StateReliabilityHost::userDefaults() { return state_.defaults(); }

Task<> StateReliabilityHost::sendTelemetry(NativeTelemetryBatch batch) {
    return sendWithHostedClient(state_.lifetime(), std::move(batch));
}

} // namespace zelvor
