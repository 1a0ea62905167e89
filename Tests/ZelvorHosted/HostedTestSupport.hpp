#pragma once
// A hosted client wired to a real in-process HTTPS service: the client's
// executor is a ManualQueue driven by the test, the wall clock is virtual,
// and the credential sits in memory unless a test brings the keyring.

#include "Support/HttpsFixture.hpp"
#include "ZelvorHosted/Requests/HostedServiceClient.hpp"
#include "ZelvorHosted/Requests/HostedServiceError.hpp"
#include "ZelvorHosted/SignIn/HostedKeychainStore.hpp"
#include "ZelvorPlatform/Async/ManualQueue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zelvor::testing {

using namespace std::chrono_literals;

// 2026-12-26T12:00:00Z, the virtual "now" of every hosted test.
inline std::chrono::system_clock::time_point testNow() {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1'798'286'400));
}

// The credential store as a value in memory; a test can make it fail.
class MemoryCredentialStore final : public HostedCredentialStore {
public:
    struct State {
        std::optional<HostedCredential> stored;
        std::optional<std::int32_t> loadFailure; // load throws HostedKeychainError with it
        int removals = 0;
    };
    explicit MemoryCredentialStore(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::optional<HostedCredential> load() override {
        if (state_->loadFailure) throw HostedKeychainError(*state_->loadFailure);
        return state_->stored;
    }
    void save(const HostedCredential& credential) override {
        state_->stored = credential;
        state_->loadFailure.reset();
    }
    void remove() override {
        ++state_->removals;
        state_->stored.reset();
        state_->loadFailure.reset();
    }

private:
    std::shared_ptr<State> state_;
};

class HostedClientHarness {
public:
    explicit HostedClientHarness(std::unique_ptr<HostedCredentialStore> store = nullptr) { makeClient(std::move(store)); }

    void makeClient(std::unique_ptr<HostedCredentialStore> store = nullptr) {
        client.reset();
        HostedServiceClient::Options options;
        options.credentials = store ? std::move(store) : std::make_unique<MemoryCredentialStore>(credential);
        options.trust.certificateAuthorityPem = server.certificateAuthorityPem();
        options.trust.resolve = server.resolveEntries();
        options.now = [this] { return wallClock; };
        options.stallSeconds = stallSeconds;
        options.totalSeconds = totalSeconds;
        options.uploadHosts = uploadHosts;
        options.preparationExecutor = preparationExecutor;
        options.preparationObserver = preparationObserver;
        options.credentialExecutor = credentialExecutor;
        client = std::make_unique<HostedServiceClient>(queue.ref(), HostedServiceConfiguration(server.origin()),
                                                       std::move(options));
    }

    // Starts the operation as a task on the client's queue.
    template <class F>
    auto start(F operation) {
        return spawn(queue, [operation = std::move(operation)]() { return operation(); });
    }
    // Runs the task to its end (the network is real, the queue is driven here).
    template <class T>
    T finish(const Task<T>& task) {
        if (!queue.runUntil([&] { return task.isSettled(); }, 60)) throw std::runtime_error("the task did not finish");
        return task.result();
    }
    template <class F>
    auto run(F operation) {
        return finish(start(std::move(operation)));
    }

    // Signs in with an approved credential that lasts an hour.
    void storeApprovedCredential(const std::string& token = "device-token-1") {
        credential->stored = HostedCredential{token, wallClock + 1h, true};
    }

    HttpsFixture server;
    ManualQueue queue;
    std::shared_ptr<MemoryCredentialStore::State> credential = std::make_shared<MemoryCredentialStore::State>();
    std::chrono::system_clock::time_point wallClock = testNow();
    double stallSeconds = 60;
    double totalSeconds = 300;
    // The fixture's upload host ("uploads.zelvornic.test") is a blob host.
    HostedUploadHosts uploadHosts{"blob-api.zelvornic.test", ".zelvornic.test"};
    // Where submissions prepare their video; the client's own queue when empty.
    ExecutorRef preparationExecutor;
    HostedVideoPreparation::StepObserver preparationObserver;
    // Where the credential store is called; the client's queue when empty.
    ExecutorRef credentialExecutor;
    std::unique_ptr<HostedServiceClient> client;
};

// The hosted error a call ended with, or none (any other outcome fails the test).
template <class F>
std::optional<HostedServiceError> hostedErrorOf(F&& call) {
    try {
        call();
    } catch (const HostedServiceError& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "unexpected error: " << other.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "the call succeeded";
    return std::nullopt;
}

inline std::string kindName(HostedServiceError::Kind kind) {
    using Kind = HostedServiceError::Kind;
    switch (kind) {
    case Kind::rejected: return "rejected";
    case Kind::serverMessage: return "serverMessage";
    case Kind::notConfigured: return "notConfigured";
    case Kind::invalidServiceURL: return "invalidServiceURL";
    case Kind::invalidResponse: return "invalidResponse";
    case Kind::signInRequired: return "signInRequired";
    case Kind::pairingExpired: return "pairingExpired";
    case Kind::redirectRejected: return "redirectRejected";
    case Kind::serviceUnavailable: return "serviceUnavailable";
    case Kind::uploadFailed: return "uploadFailed";
    case Kind::revokedLocallyOnly: return "revokedLocallyOnly";
    case Kind::invalidCapture: return "invalidCapture";
    case Kind::inputTooLarge: return "inputTooLarge";
    }
    return "?";
}

} // namespace zelvor::testing
