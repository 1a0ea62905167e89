#pragma once
// The hosted session's fixture (the real client over real loopback HTTPS,
// the state on one manual queue) with what a submission needs besides: the
// fake report service of the hosted client's tests, the uploads' host
// allowed, the video preparation on the state's queue, a real clip in a
// capture directory, and the status requests' jitter fixed at 0.5 (no
// spread). Network answers arrive from the transport's thread; the test
// drives the queue until the state shows what it waits for, and moves
// virtual time on for the status delays.
//
//   class MyTests : public HostedWorkflowFixture {};
//   TEST_F(MyTests, ...) {
//       AppState& state = makeSignedInState();
//       service.acceptEverything();
//       answerReportStatus("ready");
//       start();
//       runUntilClipIdle();
//   }

#include "ZelvorApp/HostedSessionFixture.hpp"
#include "ZelvorHosted/SubmissionTestSupport.hpp"

#include "ZelvorApp/Hosted/HostedWorkflow.hpp"
#include "ZelvorHosted/Requests/HostedServiceError.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace zelvor::testing {

class HostedWorkflowFixture : public HostedSessionFixture {
protected:
    HostedWorkflowFixture() {
        makeHostedClient = [this](const HostedServiceConfiguration& configuration) {
            HostedServiceClient::Options options;
            options.credentials = useKeyring ? std::unique_ptr<HostedCredentialStore>(
                                                   std::make_unique<HostedKeychainStore>(configuration.baseURL()))
                                             : std::make_unique<MemoryCredentialStore>(credential);
            options.trust.certificateAuthorityPem = server.certificateAuthorityPem();
            options.trust.resolve = server.resolveEntries();
            options.now = [this] { return wallClock; };
            options.uploadHosts = HostedUploadHosts{"blob-api.zelvornic.test", ".zelvornic.test"};
            options.preparationExecutor = queue.ref();
            return std::make_unique<HostedServiceClient>(queue.ref(), configuration, std::move(options));
        };
        std::filesystem::create_directories(captureRoot);
        capture = makeCapture(captureRoot, unevenClip());
    }
    ~HostedWorkflowFixture() override {
        // Tasks still running refer to the client and the server: stop them first.
        if (state) {
            for (auto& [id, task] : state->hosted().hostedTasks)
                task.cancel();
            queue.runUntil([this] { return allTasksEnded(); }, 60);
        }
    }

    // The state launched with an approved sign-in that the service confirms
    // at start-up; the jitter fixed.
    AppState& makeSignedInState() {
        storeApprovedCredential();
        answerStatus("approved");
        AppState& made = launch();
        EXPECT_TRUE(made.hosted().hostedSignedIn.value());
        made.hosted().statusJitter = [] { return 0.5; };
        return made;
    }
    HostedWorkflow& hosted() { return state->hosted(); }

    SavedCapture clip() const { return SavedCapture{capture.directory, wallClock, "Checkout crash", false, {}}; }
    std::string id() const { return capture.captureId; }
    std::filesystem::path file(const char* name) const { return capture.directory / name; }

    // Answers status requests for the report with this status (and title).
    void answerReportStatus(const std::string& status, const std::string& title = "") {
        Json report{{"id", kReportId},   {"title", title},         {"markdown", ""},
                    {"version", 1},      {"status", status},       {"errorCode", nullptr},
                    {"reportUrl", "/reports/" + kReportId}};
        server.on("GET", "/api/reports/" + kReportId, HttpsFixture::json(200, report.dump()));
    }
    std::size_t statusRequests() const { return server.requestsTo("/api/reports/" + kReportId).size(); }

    // Drives the queue (real time for the network, virtual time standing still).
    void runUntil(const std::function<bool()>& done) { ASSERT_TRUE(queue.runUntil(done, 60)); }
    // Drives the queue until the service holds the request back (which no job tells of).
    void runUntilArrived(HeldAnswer& held) {
        for (int attempt = 0; attempt < 1'200; ++attempt) {
            queue.runUntil([&] { return held.waitArrived(0); }, 0.05);
            if (held.waitArrived(0)) return;
        }
        FAIL() << "the request never reached the service";
    }
    bool clipHasTask() const { return state->hosted().hostedTasks.contains(capture.captureId); }
    void runUntilClipIdle() {
        runUntil([this] { return !clipHasTask(); });
    }
    bool allTasksEnded() const {
        for (const auto& [id, task] : state->hosted().hostedTasks)
            if (!task.isSettled()) return false;
        return true;
    }
    // Drives until the next status request has been answered and applied,
    // moving virtual time on through each status delay.
    void followUntil(const std::function<bool()>& done) {
        for (int step = 0; step < 1'000 && !done(); ++step) {
            const std::size_t asked = statusRequests();
            runUntil([&] { return done() || statusRequests() > asked || !queue.nextDeadline(); });
            queue.runUntil([&] { return done(); }, 0.05);
            if (!done()) {
                if (const auto next = queue.nextDeadline()) queue.advanceTo(*next);
            }
        }
        ASSERT_TRUE(done());
    }

    // What the session reset of a sign-out does to the running work.
    void resetSession() {
        hosted().hostedSessionRevision = Uuid::random();
        hosted().reportNotifications().resetSession();
        for (auto& [id, task] : hosted().hostedTasks)
            task.cancel();
        hosted().hostedTasks.clear();
        hosted().hostedUploads = std::set<std::string>();
    }

    // The callbacks of one submission, as the caller saw them.
    struct Outcomes {
        int created = 0;
        std::vector<std::string> failures;
        int count() const { return created + static_cast<int>(failures.size()); }
    };
    void start(bool openInBrowser = false) {
        hosted().startHostedReport(
            clip(), openInBrowser, [this] { ++outcomes.created; },
            [this](const std::string& message) { outcomes.failures.push_back(message); });
    }

    std::string job() const {
        const auto& jobs = state->hosted().hostedJobs.value();
        const auto found = jobs.find(capture.captureId);
        return found == jobs.end() ? std::string() : found->second;
    }
    bool marked() const { return state->hosted().hostedFailures.value().contains(capture.captureId); }
    std::optional<HostedCaptureFailure> reminder() const {
        return HostedCaptureFailure::load(capture.directory, server.origin());
    }

    static std::string sentence(HostedServiceError::Kind kind) { return HostedServiceError(kind).what(); }

    FakeReportService service{server};
    CaptureDirectory capture;
    Outcomes outcomes;
};

} // namespace zelvor::testing
