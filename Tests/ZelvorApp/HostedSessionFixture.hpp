#pragma once
// The application state with a hosted service: the real hosted client on the
// state's manual queue, talking HTTPS to an in-process service whose answers
// the test scripts, with its credential in memory (or in the real keyring
// when a test asks for it). Virtual time drives the state's waits; network
// answers arrive from the transport's thread, so steps that wait for one use
// settle(), which runs the queue until a condition holds.
//
//   class MyTests : public HostedSessionFixture {};
//   TEST_F(MyTests, ...) {
//       storeApprovedCredential();
//       answerStatus("approved");
//       AppState& state = launch(); // the start-up's session check has finished
//       ...
//   }

#include "ZelvorApp/AppStateFixture.hpp"
#include "ZelvorHosted/HostedTestSupport.hpp"
#include "ZelvorPlatform/Files/Json.hpp"

#include <functional>
#include <memory>
#include <string>

namespace zelvor::testing {

class HostedSessionFixture : public AppStateFixture {
protected:
    HostedSessionFixture() {
        wallClock = testNow();
        bundle.serviceURL = server.origin();
        makeHostedClient = [this](const HostedServiceConfiguration& configuration) {
            HostedServiceClient::Options options;
            options.credentials = useKeyring ? std::unique_ptr<HostedCredentialStore>(
                                                   std::make_unique<HostedKeychainStore>(configuration.baseURL()))
                                             : std::make_unique<MemoryCredentialStore>(credential);
            options.trust.certificateAuthorityPem = server.certificateAuthorityPem();
            options.trust.resolve = server.resolveEntries();
            options.now = [this] { return wallClock; };
            return std::make_unique<HostedServiceClient>(
                queue.ref(), clientOrigin ? HostedServiceConfiguration(*clientOrigin) : configuration,
                std::move(options));
        };
    }
    ~HostedSessionFixture() override {
        // The state's client and its transfers go before the service does.
        state.reset();
        queue.runUntilIdle();
    }

    // Makes the state and lets its start-up (with the forced session check) finish.
    AppState& launch() {
        AppState& made = makeState();
        settle([&] { return !made.hosted().hostedRestoringSession.value(); });
        return made;
    }

    // Runs the queue until `done` holds, waiting in real time for network answers.
    void settle(const std::function<bool()>& done) {
        ASSERT_TRUE(queue.runUntil(done, 30)) << "the state did not get there";
    }

    // --- the service ---

    std::string origin() const { return server.origin(); }
    void answerSignInStart(const std::string& verification = "/verify?code=1", const std::string& code = "WXYZ-1234",
                           const std::string& expires = "2026-12-26T12:10:00Z", int interval = 5) {
        server.on("POST", "/api/device/start",
                  HttpsFixture::json(200, Json{{"deviceToken", "device-token-1"},
                                               {"verificationUrl", verification},
                                               {"pairingCode", code},
                                               {"expiresAt", expires},
                                               {"pollIntervalSeconds", interval}}
                                              .dump()));
    }
    void answerStatus(const std::string& status) {
        server.on("GET", "/api/device/status",
                  HttpsFixture::json(200, Json{{"status", status}, {"expiresAt", "2027-01-26T12:00:00Z"}}.dump()));
    }
    void answerStatusWith(int httpStatus) {
        server.on("GET", "/api/device/status", HttpsFixture::text(httpStatus, ""));
    }
    std::size_t requestsTo(const std::string& path) const { return server.requestsTo(path).size(); }

    // --- the stored sign-in ---

    void storeApprovedCredential() { credential->stored = HostedCredential{"device-token-1", wallClock + 1h, true}; }
    void storePendingCredential() { credential->stored = HostedCredential{"device-token-1", wallClock + 1h, false}; }

    // --- clips with hosted reports ---

    // A listed clip (its capture directory made) with the given capture id.
    SavedCapture listedClip(const std::string& id) {
        std::filesystem::create_directories(captureDirectory(id));
        SavedCapture clip;
        clip.directory = captureDirectory(id);
        clip.date = wallClock;
        auto captures = state->inventory().captures.value();
        captures.push_back(clip);
        state->inventory().captures = std::move(captures);
        return clip;
    }
    HostedCaptureLink link(const std::string& captureID, const std::string& reportID, const std::string& status) const {
        return HostedCaptureLink{captureID, reportID, server.origin(), server.origin() + "/reports/" + reportID,
                                 status, std::nullopt};
    }
    void giveLink(const HostedCaptureLink& link) {
        auto links = state->hosted().hostedLinks.value();
        links[link.captureID] = link;
        state->hosted().hostedLinks = std::move(links);
    }

    HttpsFixture server;
    std::shared_ptr<MemoryCredentialStore::State> credential = std::make_shared<MemoryCredentialStore::State>();
    // The credential in the desktop keyring instead of memory.
    bool useKeyring = false;
    // A client that believes in another origin than the application's
    // configuration (the same server under another name): lets a test see
    // what the state itself lets through.
    std::optional<std::string> clientOrigin;
};

} // namespace zelvor::testing
