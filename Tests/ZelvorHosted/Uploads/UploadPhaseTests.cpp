/*
 * Checks the phase that uploads a report's clip and frames and then asks the service to complete
 * the report. SetUp writes a clip, fills `bodies` with its open descriptor, length and digest, and
 * scripts a good answer for each address; a test changes one of these, runs the phase and looks at
 * the result, the error and the requests received. Uploads go out one after another, and the
 * completion follows when they have all succeeded. A failed upload, a sign-out or a cancellation
 * therefore has to leave the completion path without a request.
 */
#include "ZelvorHosted/HostedTestSupport.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Files/Sha256.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>

namespace zelvor {
namespace {

using Kind = HostedServiceError::Kind;
using testing::HostedClientHarness;
using testing::HttpsFixture;
using testing::hostedErrorOf;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

const std::string kId = "3f2b8c1e-5a6d-4e7f-9a0b-1c2d3e4f5a6b";
const std::string kCompletePath = "/api/reports/" + kId + "/complete";

class UploadPhase : public ::testing::Test {
protected:
    void SetUp() override {
        h.storeApprovedCredential("bearer-1");
        folder = std::filesystem::temp_directory_path() / ("zelvor-upload-" + uniqueToken());
        std::filesystem::create_directory(folder);
        // A fixed seed gives the same clip in each run, so a failure can be repeated.
        std::mt19937 random(7);
        // 3,145,745 bytes, an odd number: whatever even buffer size the clip is streamed with, the
        // last piece is a short one.
        clip.resize(3 * 1024 * 1024 + 17);
        for (char& byte : clip) byte = static_cast<char>(random());
        writeFileAtomically(folder / "clip.mp4", clip);
        // The phase gets an open descriptor, not a path, and the length and digest are those of
        // the bytes just written. Tests that alter the file or the length later rely on these
        // values staying as they were.
        bodies.video = std::make_shared<UniqueFd>(openNoFollow(folder / "clip.mp4", O_RDONLY));
        bodies.videoBytes = static_cast<std::int64_t>(clip.size());
        bodies.videoSHA256 = Sha256::hex(clip);
        bodies.firstFrame = "\x89PNG first frame";
        bodies.finalFrame = "\x89PNG final frame";
        h.server.on("POST", kCompletePath, complete(kId, "/reports/" + kId, "generating"));
        for (const char* name : {"video", "firstFrame", "finalFrame"})
            h.server.on("PUT", std::string("/put/") + name, HttpsFixture::text(201, ""));
    }
    void TearDown() override { removeTree(folder); }

    // Builds a 200 answer from its three parts, so that a test can make one of them disagree with
    // the report asked for.
    static HttpsFixture::Responder complete(const std::string& id, const std::string& url, const std::string& status) {
        return HttpsFixture::json(200, Json{{"reportId", id}, {"reportUrl", url}, {"status", status}}.dump());
    }
    HostedUploadRequest upload(const std::string& kind) {
        // The address names the uploads host but carries the fixture's port, as the check of the
        // Host header below shows.
        return HostedUploadRequest{kind, h.server.originFor("uploads.zelvornic.test") + "/put/" + kind,
                                   kind == "video" ? "video/mp4" : "image/png"};
    }
    Task<HostedCompletion> startPhase(std::vector<HostedUploadRequest> uploads) {
        // Read before the work starts, so that the phase is tied to the session it began in and a
        // later sign-out can end it.
        const Uuid generation = h.client->sessionGeneration();
        return h.start([this, uploads, generation] {
            return h.client->uploadAndComplete(uploads, bodies, kId, h.server.origin() + "/reports/" + kId, "bearer-1",
                                               generation);
        });
    }
    HostedCompletion phase(std::vector<HostedUploadRequest> uploads) { return h.finish(startPhase(std::move(uploads))); }
    std::vector<std::string> sentPaths() {
        std::vector<std::string> paths;
        for (const auto& request : h.server.requests())
            paths.push_back(request.method + " " + request.path);
        return paths;
    }

    HostedClientHarness h;
    std::filesystem::path folder;
    std::string clip;
    HostedUploadBodies bodies;
};

TEST_F(UploadPhase, uploadsEachFileInGrantOrderThenCompletesTheReport) {
    // Deliberately neither the order of the fixture's list nor that of the bodies, so the requests
    // can match only by following the grants.
    const HostedCompletion completion = phase({upload("finalFrame"), upload("video"), upload("firstFrame")});
    // The service answers with the path /reports/..., and the completion holds it as a full
    // address on the service origin.
    EXPECT_EQ(completion, (HostedCompletion{kId, h.server.origin() + "/reports/" + kId, "generating"}));
    EXPECT_THAT(sentPaths(), ElementsAre("PUT /put/finalFrame", "PUT /put/video", "PUT /put/firstFrame",
                                         "POST " + kCompletePath));

    const auto requests = h.server.requests();
    EXPECT_EQ(requests[0].body, bodies.finalFrame);
    // Compared as a plain bool, since EXPECT_EQ would print more than 3 MB of random bytes on a
    // mismatch.
    EXPECT_TRUE(requests[1].body == clip) << "the streamed clip differs from the file";
    EXPECT_EQ(requests[2].body, bodies.firstFrame);
    for (int i = 0; i < 3; ++i) {
        // The exact set of names shows that the bearer credential is not sent to the uploads host;
        // it goes to the service with the completion.
        EXPECT_THAT(requests[i].headerNames(), UnorderedElementsAre("content-length", "content-type", "host"));
        EXPECT_EQ(requests[i].host, "uploads.zelvornic.test:" + std::to_string(h.server.port()));
    }
    EXPECT_EQ(requests[1].header("content-type"), "video/mp4");
    EXPECT_EQ(requests[0].header("content-type"), "image/png");
    EXPECT_EQ(requests[3].header("authorization"), "Bearer bearer-1");
    EXPECT_EQ(requests[3].body, "");
}

TEST_F(UploadPhase, withoutGrantsItGoesStraightToTheCompletion) {
    EXPECT_EQ(phase({}).status, "generating");
    EXPECT_THAT(sentPaths(), ElementsAre("POST " + kCompletePath));
}

struct UploadStatusCase {
    int status;
    std::optional<Kind> failure;
};

class UploadAnswer : public UploadPhase, public ::testing::WithParamInterface<UploadStatusCase> {};

TEST_P(UploadAnswer, decidesWhetherTheUploadSucceeded) {
    // Takes the place of the 201 answer that SetUp scripted for this path.
    h.server.on("PUT", "/put/video", GetParam().status == 307 ? HttpsFixture::redirect(307, "/put/elsewhere")
                                                              : HttpsFixture::text(GetParam().status, ""));
    if (!GetParam().failure) {
        EXPECT_EQ(phase({upload("video")}).reportID, kId);
        return;
    }
    // The second upload is there to show that a failure ends the phase: its PUT must not appear,
    // nor the completion, nor the redirect's target.
    const auto error = hostedErrorOf([&] { phase({upload("video"), upload("firstFrame")}); });
    ASSERT_TRUE(error);
    EXPECT_EQ(testing::kindName(error->kind()), testing::kindName(*GetParam().failure));
    EXPECT_THAT(sentPaths(), ElementsAre("PUT /put/video"));
}

INSTANTIATE_TEST_SUITE_P(Table, UploadAnswer,
                         ::testing::Values(UploadStatusCase{204, std::nullopt}, UploadStatusCase{307, Kind::redirectRejected},
                                           UploadStatusCase{404, Kind::uploadFailed},
                                           UploadStatusCase{500, Kind::uploadFailed}),
                         [](const auto& info) { return "status" + std::to_string(info.param.status); });

// The phase runs without uploads, so the completion's answer alone is judged. The three answers
// name another report, give another report's address, and leave out the address and the status.
TEST_F(UploadPhase, aCompletionForAnotherReportIsRefused) {
    h.server.on("POST", kCompletePath, complete("00000000-0000-4000-8000-000000000000", "/reports/" + kId, "queued"));
    EXPECT_EQ(hostedErrorOf([&] { phase({}); })->kind(), Kind::invalidResponse);
    h.server.on("POST", kCompletePath, complete(kId, "/reports/00000000-0000-4000-8000-000000000000", "queued"));
    EXPECT_EQ(hostedErrorOf([&] { phase({}); })->kind(), Kind::invalidResponse);
    h.server.on("POST", kCompletePath, HttpsFixture::json(200, R"({"reportId":")" + kId + R"("})"));
    EXPECT_EQ(hostedErrorOf([&] { phase({}); })->kind(), Kind::invalidResponse);
}

TEST_F(UploadPhase, aClipThatShrankSinceItWasOpenedFailsToUpload) {
    // The stated length is raised and the file left alone, which looks the same to the upload: the
    // descriptor runs out one byte before the length it was promised.
    bodies.videoBytes += 1;
    EXPECT_EQ(hostedErrorOf([&] { phase({upload("video")}); })->kind(), Kind::uploadFailed);
    EXPECT_TRUE(h.server.requestsTo(kCompletePath).empty());
}

TEST_F(UploadPhase, signingOutDuringAnUploadEndsThePhaseBeforeTheCompletion) {
    auto held = h.server.hold("PUT", "/put/video", HttpsFixture::text(200, ""));
    auto running = startPhase({upload("video"), upload("firstFrame")});
    h.queue.runUntilIdle();
    // Waits until the PUT has reached the server, so that the sign-out falls in the middle of an
    // upload and not before it.
    ASSERT_TRUE(held->waitArrived());
    h.server.on("DELETE", "/api/device/session", HttpsFixture::json(204, ""));
    h.run([&] { return h.client->signOut(); });
    // The held upload may now get its 200. The phase still has to end as cancelled, because the
    // session it belongs to is gone.
    held->release();
    EXPECT_THROW(h.finish(running), CancellationError);
    EXPECT_TRUE(h.server.requestsTo("/put/firstFrame").empty());
    EXPECT_TRUE(h.server.requestsTo(kCompletePath).empty());
}

// A clip changed in place after its report announced its digest is not
// uploaded whole: the upload fails before its last byte and nothing completes.
TEST_F(UploadPhase, aClipWhoseBytesDifferFromTheAnnouncedDigestFailsToUpload) {
    std::string changed = clip;
    // One byte in the middle changes and the length stays the same, so the digest has to give the
    // change away.
    changed[changed.size() / 2] ^= 0x5a;
    const UniqueFd writer = openNoFollow(folder / "clip.mp4", O_WRONLY);
    // Written into the same file, not renamed over it, so the descriptor opened in SetUp reads the
    // changed bytes.
    ASSERT_EQ(::pwrite(writer.get(), changed.data(), changed.size(), 0), static_cast<ssize_t>(changed.size()));
    EXPECT_EQ(hostedErrorOf([&] { phase({upload("video"), upload("firstFrame")}); })->kind(), Kind::uploadFailed);
    // The upload may break off before the server records a request at all, so the loop accepts
    // none as well as a partial one.
    for (const auto& request : h.server.requestsTo("/put/video"))
        EXPECT_LT(request.body.size(), clip.size()) << "the changed clip reached the blob host whole";
    EXPECT_TRUE(h.server.requestsTo("/put/firstFrame").empty());
    EXPECT_TRUE(h.server.requestsTo(kCompletePath).empty());
}

// The answer to a sent clip that never comes fails at the stall limit, as a
// stalled answer to any request does, not once the sending speed has decayed.
TEST_F(UploadPhase, anUploadWhoseAnswerStallsFailsAtTheStallLimit) {
    h.stallSeconds = 2;
    // Builds the client again so that it works with the shorter stall limit.
    h.makeClient();
    auto held = h.server.hold("PUT", "/put/video", HttpsFixture::text(200, ""));
    const auto started = std::chrono::steady_clock::now();
    const auto error = hostedErrorOf([&] { phase({upload("video")}); });
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    // Released before the assertions, because a failing ASSERT_TRUE returns at once and would
    // leave the answer held.
    held->release();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::uploadFailed);
    // The lower bound shows that the limit ended the wait and not some earlier error; the upper
    // one leaves two seconds for a slow machine.
    EXPECT_GE(took.count(), 2.0);
    EXPECT_LT(took.count(), 4.0) << "the stall limit acted late";
    EXPECT_TRUE(h.server.requestsTo(kCompletePath).empty());
}

TEST_F(UploadPhase, cancellingDuringAnUploadIsACancellationNotAFailedUpload) {
    auto held = h.server.hold("PUT", "/put/video", HttpsFixture::text(200, ""));
    auto running = startPhase({upload("video")});
    h.queue.runUntilIdle();
    ASSERT_TRUE(held->waitArrived());
    running.cancel();
    // The answer is still held here, so the phase has to end without waiting for it, and as a
    // cancellation rather than an uploadFailed error.
    EXPECT_THROW(h.finish(running), CancellationError);
    held->release();
}

} // namespace
} // namespace zelvor
