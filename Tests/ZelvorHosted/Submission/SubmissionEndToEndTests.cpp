// A saved clip becomes a hosted report over real loopback HTTPS, with the
// credential in a real keyring: sign-in approved by the service, the clip
// recorded by the project's own encoder and exporter, submission, uploads,
// completion, the status followed to "ready", and the share link for agents.

#include "Support/EncodedSamples.hpp"
#include "ZelvorHosted/KeyringSession.hpp"
#include "ZelvorHosted/SubmissionTestSupport.hpp"

#include "ZelvorCore/Saving/MP4Exporter.hpp"
#include "ZelvorHosted/Records/HostedCaptureFailure.hpp"
#include "ZelvorHosted/Records/HostedCaptureLink.hpp"
#include "ZelvorHosted/SignIn/HostedKeychainStore.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

namespace zelvor::testing {
namespace {

using ::testing::ElementsAre;

// The start answer issues this token, withBearer() demands it, and the keyring check expects it,
// so one value is followed through the whole run.
const std::string kToken = "device-token-e2e";
// The prefix has 7 characters and brings in "_" and "-", which a share token may contain besides
// letters and digits; 7 + 36 = 43.
const std::string kShareToken = "Sh4r3_-" + std::string(36, 'k'); // 43 characters

// A capture directory as the recorder leaves it: clip.mp4 written by the
// exporter from samples of the project's H.264 encoder session, and its manifest.
std::string recordCapture(const fs::path& root) {
    // 30 frames at 1/15 second last 2 seconds. Starting at 100.0 they end at 102.0, the end time
    // given to the exporter, and the manifest repeats the 2.0 seconds and 30 frames. These numbers
    // have to change together.
    constexpr double interval = 1.0 / 15;
    const auto samples = encodeSamples({.count = 30, .start = 100.0, .interval = interval});
    std::vector<ReplayFrame<EncodedSample>> frames;
    for (const auto& sample : samples)
        frames.push_back(ReplayFrame<EncodedSample>{sample->presentationTime.seconds(), interval,
                                                    static_cast<std::int64_t>(sample->totalSampleSize()),
                                                    sample->isKeyframe, EncodedSample{sample}});
    // The id names the directory and also goes into the manifest; the create request and the
    // stored link are later checked against it.
    const std::string captureId = Uuid::random().lowercaseString();
    const fs::path directory = root / captureId;
    fs::create_directory(directory);
    Task<void> exporting = MP4Exporter::exportMovie(std::move(frames), 102.0, directory / "clip.mp4");
    // The wait is bounded, so a stuck encoder or exporter fails the test after 120 seconds instead
    // of hanging it.
    if (!exporting.waitFor(120)) throw std::runtime_error("the export did not finish");
    exporting.result();
    writeFile(directory / "manifest.json", encodeJson(captureManifest(captureId, 2.0, 30), JsonStyle::pretty));
    return captureId;
}

// Answers only requests that carry the device's bearer token.
HttpsFixture::Responder withBearer(HttpsFixture::Responder answer) {
    // The wrapped answer is moved into the returned lambda, which the server keeps and calls for
    // later requests.
    return [answer = std::move(answer)](const RecordedRequest& request, httplib::Response& response) {
        // The comparison covers the whole header value. Any other token, or none, gets a 401, so a
        // step that forgot its credential fails the run.
        if (request.header("authorization") != "Bearer " + kToken) {
            response.status = 401;
            response.set_content(R"({"error":{"code":"unauthorized"}})", "application/json");
            return;
        }
        answer(request, response);
    };
}

class HostedReportEndToEnd : public ::testing::Test {
protected:
    // The keyring session comes first because the store calls below need it. The real keyring
    // outlives a test, so an item left under this origin is removed before the client is made with
    // the real store.
    void SetUp() override {
        KeyringSession::shared();
        origin = s.h.server.origin();
        HostedKeychainStore(origin).remove();
        s.h.makeClient(std::make_unique<HostedKeychainStore>(origin));
        scriptService();
    }
    // Runs after a failed assertion as well, so no item stays behind in the shared keyring
    // session.
    void TearDown() override { HostedKeychainStore(origin).remove(); }

    void scriptService() {
        HttpsFixture& server = s.h.server;
        // This route is not wrapped in withBearer(), because no token exists before its answer.
        server.on("POST", "/api/device/start",
                  HttpsFixture::json(200, Json{{"deviceToken", kToken},
                                               {"verificationUrl", "/device?code=E2E-1234"},
                                               {"pairingCode", "E2E-1234"},
                                               {"expiresAt", "2026-12-26T12:10:00Z"},
                                               {"pollIntervalSeconds", 5}}
                                              .dump()));
        // The user approved the pairing in the browser.
        server.on("GET", "/api/device/status",
                  withBearer(HttpsFixture::json(
                      200, Json{{"status", "approved"}, {"expiresAt", "2027-01-25T12:00:00Z"}}.dump())));
        server.on("POST", "/api/reports",
                  withBearer(HttpsFixture::json(
                      201, s.service.created("uploading", {"video", "firstFrame", "finalFrame"}).dump())));
        // The upload routes are scripted without the bearer check too; the test later asserts that
        // the client sends them no authorization header.
        s.service.answerUploads(200);
        server.on("POST", kCompletePath,
                  withBearer(HttpsFixture::json(200, Json{{"reportId", kReportId},
                                                          {"reportUrl", "/reports/" + kReportId},
                                                          {"status", "generating"}}
                                                         .dump())));
        // Still generating when first asked, then ready with its title.
        server.on("GET", "/api/reports/" + kReportId,
                  withBearer([this](const RecordedRequest&, httplib::Response& response) {
                      // The counter is raised before the comparison: the first request gives 1 >
                      // 1, still generating, and the second 2 > 1, ready.
                      const bool ready = ++statusAnswers > 1;
                      Json report{{"id", kReportId},
                                  {"version", ready ? 2 : 1},
                                  {"status", ready ? "ready" : "generating"},
                                  {"reportUrl", "/reports/" + kReportId}};
                      if (ready) {
                          // The spaces and the line break are there to be trimmed: the stored link
                          // must hold the bare title.
                          report["title"] = "  Saving stalls at 99%\n";
                          report["markdown"] = "# Saving stalls at 99%";
                      }
                      response.status = 200;
                      response.set_content(report.dump(), "application/json");
                  }));
        server.on("POST", "/api/reports/" + kReportId + "/share",
                  withBearer(HttpsFixture::json(200, Json{{"url", "/s/" + kShareToken}}.dump())));
    }

    int keyringItems() const {
        // Both attributes are needed: the service name alone would also count items of other
        // origins.
        return KeyringSession::shared().countItems({{"service", HostedKeychainStore::serviceName}, {"account", origin}});
    }

    SubmissionHarness s;
    std::string origin;
    // Atomic because the server's handler raises it on a server thread while the test reads it on
    // its own.
    std::atomic<int> statusAnswers{0};
    TemporaryDirectory root;
};

TEST_F(HostedReportEndToEnd, aSavedClipBecomesAReadyReportWithAShareLinkForAgents) {
    HostedClientHarness& h = s.h;
    const HostedSignInChallenge challenge = h.run([&] { return h.client->beginSignIn(); });
    EXPECT_EQ(challenge.verificationURL, origin + "/device?code=E2E-1234");
    // The approval is written to the keyring, and the submission below takes its bearer from
    // there.
    EXPECT_EQ(h.run([&] { return h.client->pollSignIn(); }), HostedSignInStatus::approved);
    EXPECT_EQ(keyringItems(), 1);
    // A second store object reads the item, which proves that the token is in the keyring and not
    // merely in the client's memory.
    EXPECT_EQ(HostedKeychainStore(origin).load()->accessToken, kToken);

    const std::string captureId = recordCapture(root.path());
    const fs::path directory = root / captureId;
    HostedCaptureLink link = s.submit(directory, "Saving stalls at 99% every time.");
    // This is the status from the completion answer, which has replaced the "uploading" of the
    // create answer.
    EXPECT_EQ(link.status, "generating");
    EXPECT_THAT(s.progress, ElementsAre("Preparing your saved video\u2026", "Uploading your saved video\u2026",
                                        "Writing your report\u2026"));

    // The application follows the status and keeps the record beside the clip up to date.
    for (int polls = 0; link.status != "ready" && polls < 5; ++polls) {
        const HostedReportStatus report = h.run([&] { return h.client->fetchReport(kReportId); });
        if (link.apply(report)) link.save(directory);
    }
    EXPECT_EQ(statusAnswers, 2);
    const std::string share = h.run([&] { return h.client->agentShareLink(kReportId); });
    // The service's relative path is resolved against the origin, and the query asks for the
    // markdown form.
    EXPECT_EQ(share, origin + "/s/" + kShareToken + "?format=markdown");

    // The records beside the clip.
    const auto stored = HostedCaptureLink::load(directory, h.client->configuration());
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, (HostedCaptureLink{captureId, kReportId, origin, origin + "/reports/" + kReportId, "ready",
                                          "Saving stalls at 99%"}));
    EXPECT_EQ(readFile(directory / "hosted-submission-started.json"), R"({"v":1})");
    EXPECT_EQ(HostedCaptureFailure::load(directory, origin), std::nullopt);

    // What the service received: the clip itself, and frame images that match their announcement.
    const Json created = s.service.createBody();
    EXPECT_EQ(created["captureId"], captureId);
    EXPECT_EQ(created["intent"], "Saving stalls at 99% every time.");
    EXPECT_EQ(created["firstFrameIndex"], 0);
    // 30 frames are numbered from 0, so the last one is 29.
    EXPECT_EQ(created["finalFrameIndex"], 29);
    // Comparing inside EXPECT_TRUE keeps a failure from printing the whole video.
    EXPECT_TRUE(s.service.uploaded("video") == readFile(directory / "clip.mp4"));
    EXPECT_EQ(created["videoSHA256"], sha256(s.service.uploaded("video")));
    EXPECT_EQ(created["firstFrameSHA256"], sha256(s.service.uploaded("firstFrame")));
    EXPECT_EQ(created["finalFrameSHA256"], sha256(s.service.uploaded("finalFrame")));
    // The list is complete and ordered: no upload before the report exists, no completion before
    // the last upload, and exactly two status requests.
    EXPECT_THAT(s.service.sent(),
                ElementsAre("POST /api/device/start", "GET /api/device/status", "POST /api/reports", "PUT /put/video",
                            "PUT /put/firstFrame", "PUT /put/finalFrame", "POST " + kCompletePath,
                            "GET /api/reports/" + kReportId, "GET /api/reports/" + kReportId,
                            "POST /api/reports/" + kReportId + "/share"));
    for (const auto& request : h.server.requests()) {
        // Grants carry their own upload address and headers, so the device's token has no business
        // in a PUT.
        if (request.method != "PUT") continue;
        EXPECT_FALSE(request.header("authorization")) << "uploads carry no credential";
    }
    // Approval rewrote the item stored at the start of the pairing instead of adding a second one
    // beside it.
    EXPECT_EQ(keyringItems(), 1) << "the credential is still the one stored item";
}

} // namespace
} // namespace zelvor::testing
