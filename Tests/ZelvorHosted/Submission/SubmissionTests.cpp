/*
 * Runs one submission after another against a fake report service and checks the order of its
 * effects. The client checks the sign-in, reads the capture, prepares the video, writes a marker,
 * creates the report, writes hosted.json, hands that record to the caller, uploads the granted
 * files and asks for completion. The tests break or pause this path at one point and then look at
 * what was sent and what lies beside the clip. Preparation has its own queue next to the client's,
 * so tests that stop midway step the two by hand.
 */
#include "Support/CaseNames.hpp"
#include "ZelvorHosted/SubmissionTestSupport.hpp"

#include "ZelvorHosted/Records/HostedCaptureLink.hpp"
#include "ZelvorHosted/Video/HostedVideoPreparation.hpp"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <ostream>

namespace zelvor::testing {
namespace {

using Kind = HostedServiceError::Kind;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Written before the create request is answered, so it can exist without a hosted.json: a report
// may then have been created that no record names.
const std::string kMarker = "hosted-submission-started.json";

class Submission : public ::testing::Test {
protected:
    // The clip has seven frames, the last at 1.2 seconds, and lasts 2.5 seconds; the expectations
    // on indexes and times below rest on this.
    void SetUp() override { capture = makeCapture(root.path(), unevenClip()); }

    fs::path directory() const { return capture.directory; }
    bool has(const std::string& name) const { return Preparation::entryExists(directory() / name); }
    // A submission that succeeds yields Kind::rejected here. No caller expects that kind, so an
    // unexpected success shows as a mismatch; a test for a rejection must use hostedErrorOf()
    // directly.
    HostedServiceError::Kind failureOf(const std::string& intent = "The button does nothing.") {
        const auto error = hostedErrorOf([&] { s.submit(directory(), intent); });
        return error ? error->kind() : Kind::rejected;
    }
    // Nothing reached the service and nothing was written beside the clip.
    void expectNothingSentOrWritten() const {
        EXPECT_THAT(s.service.sent(), ::testing::IsEmpty());
        EXPECT_FALSE(has(kMarker));
        EXPECT_FALSE(has("hosted.json"));
    }

    // Members are destroyed in reverse order, so the harness with its client goes first and the
    // directory it reads from is deleted last.
    TemporaryDirectory root;
    CaptureDirectory capture;
    SubmissionHarness s;
};

TEST_F(Submission, createsTheReportRecordsItUploadsTheFilesAndCompletesIt) {
    s.service.acceptEverything();
    const HostedCaptureLink link = s.submit(directory(), "The button does nothing.");

    const std::string page = s.h.server.origin() + "/reports/" + kReportId;
    // The empty last field is the title, which a report does not have yet while it is being
    // generated.
    EXPECT_EQ(link, (HostedCaptureLink{capture.captureId, kReportId, s.h.server.origin(), page, "generating", {}}));
    // The file equals the returned link, so it was written a second time after completion: the
    // first version said "uploading", this one "generating".
    EXPECT_EQ(readFile(directory() / "hosted.json"), link.encoded());
    EXPECT_EQ(readFile(directory() / kMarker), R"({"v":1})");
    EXPECT_THAT(s.progress, ElementsAre("Preparing your saved video\u2026", "Uploading your saved video\u2026",
                                        "Writing your report\u2026"));
    EXPECT_THAT(s.service.sent(), ElementsAre("POST /api/reports", "PUT /put/video", "PUT /put/firstFrame",
                                              "PUT /put/finalFrame", "POST " + kCompletePath));

    // The record is handed over once, as first written, before any file is sent.
    ASSERT_EQ(s.created.size(), 1u);
    EXPECT_EQ(s.created[0].status, "uploading");
    // The requests seen at the moment of the handover: the report exists, and no PUT has gone out
    // yet.
    EXPECT_THAT(s.sentBeforeCreated[0], ElementsAre("POST /api/reports"));

    const auto create = s.h.server.requestsTo("/api/reports")[0];
    // Exact again, so that no further header about the device slips into the request unnoticed.
    EXPECT_THAT(create.headerNames(), UnorderedElementsAre("accept", "authorization", "content-length",
                                                           "content-type", "host"));
    EXPECT_EQ(create.header("authorization"), "Bearer bearer-1");
    EXPECT_EQ(create.header("content-type"), "application/json");
}

TEST_F(Submission, theCreateRequestAnnouncesExactlyTheFilesThatAreUploaded) {
    s.service.acceptEverything();
    s.submit(directory(), "The button does nothing.");

    const Json body = s.service.createBody();
    // The keys are collected so that an additional key fails as well as a missing one; single
    // lookups would not notice extras.
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items())
        keys.push_back(key);
    EXPECT_THAT(keys, UnorderedElementsAre("captureId", "durationSeconds", "videoBytes", "firstFrameBytes",
                                           "finalFrameBytes", "videoSHA256", "firstFrameSHA256", "finalFrameSHA256",
                                           "firstFrameTimestampSeconds", "finalFrameTimestampSeconds",
                                           "firstFrameIndex", "finalFrameIndex", "manifest", "intent"));

    const std::string clip = readFile(capture.clipPath());
    const std::string first = s.service.uploaded("firstFrame");
    const std::string final = s.service.uploaded("finalFrame");
    EXPECT_TRUE(s.service.uploaded("video") == clip) << "the uploaded video is the clip's bytes";
    EXPECT_EQ(body["captureId"], capture.captureId);
    EXPECT_EQ(body["videoBytes"], clip.size());
    // Sizes and hashes are recomputed from the bytes the service received, so an announcement that
    // differs from its upload is caught.
    EXPECT_EQ(body["videoSHA256"], sha256(clip));
    EXPECT_EQ(body["firstFrameBytes"], first.size());
    EXPECT_EQ(body["firstFrameSHA256"], sha256(first));
    EXPECT_EQ(body["finalFrameBytes"], final.size());
    EXPECT_EQ(body["finalFrameSHA256"], sha256(final));
    // These eight bytes open every PNG file.
    EXPECT_EQ(first.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(body["firstFrameIndex"], 0);
    EXPECT_EQ(body["finalFrameIndex"], 6);
    EXPECT_DOUBLE_EQ(body["firstFrameTimestampSeconds"].get<double>(), 0);
    // The time is where the last frame starts, not where the clip ends: 1.2 against a duration of
    // 2.5 seconds.
    EXPECT_NEAR(body["finalFrameTimestampSeconds"].get<double>(), 1.2, 1e-6);
    EXPECT_NEAR(body["durationSeconds"].get<double>(), 2.5, 1e-3);
    EXPECT_TRUE(body["manifest"].is_object());
    // The manifest travels as a JSON object inside the body, not as a string of JSON.
    EXPECT_EQ(body["manifest"], capture.manifest());
    EXPECT_EQ(body["intent"], "The button does nothing.");
}

TEST_F(Submission, aPreparedReportInputIsSentInsteadOfTheCaptureAndItsNoteWinsOverTheArgument) {
    // The review has cut 0.2 to 1.1 seconds, so the prepared clip lasts about 0.9 seconds. From
    // here on the capture has a report-input/ folder, which takes precedence over the original
    // files.
    const fs::path input = Preparation::prepare(directory(), 0.2, 1.1, "Typed in the review.");
    // "ready" without grants ends the submission at the create answer, which is enough when a test
    // looks just at the request.
    s.service.answerCreate("ready", {});
    s.submit(directory(), "Ignored, the prepared note wins.");

    const Json body = s.service.createBody();
    EXPECT_EQ(body["intent"], "Typed in the review.");
    EXPECT_EQ(body["videoSHA256"], sha256(readFile(input / "clip.mp4")));
    EXPECT_EQ(body["manifest"], decodeJson(readFile(input / "manifest.json")));
    EXPECT_NEAR(body["durationSeconds"].get<double>(), 0.9, 2e-3);
    // The marker and the record sit in the capture itself, never in report-input/.
    EXPECT_TRUE(has(kMarker));
    EXPECT_TRUE(has("hosted.json"));
    EXPECT_FALSE(Preparation::entryExists(input / kMarker));
}

TEST_F(Submission, withoutASignInNothingIsReadSentOrWritten) {
    s.h.credential->stored.reset();
    EXPECT_EQ(failureOf(), Kind::signInRequired);
    // The sign-in is checked before the costly video work, not when the first request needs its
    // bearer.
    EXPECT_EQ(s.preparations, 0);
    expectNothingSentOrWritten();
}

TEST_F(Submission, aBrokenReportInputFolderFailsTheSubmissionAsTheReviewWould) {
    // The folder exists but is empty. The client must not fall back to the uncut capture, as that
    // could send parts the user had cut away.
    fs::create_directory(capture.reportInput());
    try {
        s.submit(directory());
        ADD_FAILURE() << "the submission succeeded";
    } catch (const CaptureReviewError& error) {
        EXPECT_EQ(error.kind(), ReviewKind::invalidPreparedCapture);
    }
    expectNothingSentOrWritten();
}

struct NoteCase {
    std::string name;
    std::string note;
    bool accepted;
    // GoogleTest finds this by argument lookup and prints the short name instead of a note of 2000
    // characters.
    friend void PrintTo(const NoteCase& c, std::ostream* out) { *out << c.name; }
};

class NoteLength : public Submission, public ::testing::WithParamInterface<NoteCase> {};

TEST_P(NoteLength, holdsTheNoteToTwoThousandUtf16Units) {
    s.service.answerCreate("ready", {});
    // A refused note must fail before the marker is written, so that the user can shorten it and
    // try again from a clean capture.
    if (!GetParam().accepted) {
        EXPECT_EQ(failureOf(GetParam().note), Kind::invalidCapture);
        expectNothingSentOrWritten();
        return;
    }
    s.submit(directory(), GetParam().note);
    EXPECT_EQ(s.service.createBody()["intent"], GetParam().note);
}

// Neither bytes nor code points are counted: 1998 letters and the emoji are 2002 bytes in UTF-8,
// yet they pass as 2000 units. The last note ends in a lone 0xE9, which begins a UTF-8 sequence
// that never continues.
INSTANTIATE_TEST_SUITE_P(
    Table, NoteLength,
    ::testing::Values(NoteCase{"anEmptyNoteIsSentEmpty", "", true},
                      NoteCase{"twoThousandUnitsAreAccepted", std::string(2000, 'a'), true},
                      NoteCase{"twoThousandAndOneUnitsAreTooMany", std::string(2001, 'a'), false},
                      // U+1F41B takes two UTF-16 units: 1998 + 2 = 2000, 1999 + 2 = 2001.
                      NoteCase{"aPairOfSurrogatesCountsTwice", std::string(1998, 'a') + "\U0001F41B", true},
                      NoteCase{"aPairOfSurrogatesCanTipItOver", std::string(1999, 'a') + "\U0001F41B", false},
                      NoteCase{"textThatIsNotUtf8IsRefused", "caf\xe9", false}),
    [](const auto& info) { return info.param.name; });

// A manifest of exactly `bytes` bytes: the capture's own, padded.
std::string manifestOfSize(Json manifest, std::size_t bytes) {
    // The empty padding is measured first, so the base already includes its key and quotes, and
    // each x then adds one byte. With a base of 400 bytes, a target of 32'768 takes 32'368 of
    // them. The target must not be below the base, or the unsigned subtraction wraps.
    manifest["padding"] = "";
    const std::size_t base = encodeJson(manifest).size();
    manifest["padding"] = std::string(bytes - base, 'x');
    return encodeJson(manifest);
}

struct ManifestCase {
    std::string name;
    // A function and not a finished text, because the table is built before SetUp() has made the
    // capture whose manifest it alters.
    std::function<std::string(const Json& manifest)> bytes;
    bool accepted;
    friend void PrintTo(const ManifestCase& c, std::ostream* out) { *out << c.name; }
};

class ManifestFile : public Submission, public ::testing::WithParamInterface<ManifestCase> {};

TEST_P(ManifestFile, isReadOnlyWhenItIsASmallVersionOneObjectWithACaptureId) {
    s.service.answerCreate("ready", {});
    // Replaces the valid manifest of the fixture, so the case's bytes are the one thing that
    // differs from a good capture.
    writeFile(capture.manifestPath(), GetParam().bytes(capture.manifest()));
    if (GetParam().accepted) {
        EXPECT_EQ(s.submit(directory()).status, "ready");
        return;
    }
    EXPECT_EQ(failureOf(), Kind::invalidCapture);
    expectNothingSentOrWritten();
}

// The size limit includes 32'768. The changed manifests are encoded anew from a copy and stay
// valid JSON, so they are refused for their version, id or shape.
INSTANTIATE_TEST_SUITE_P(
    Table, ManifestFile,
    ::testing::Values(
        ManifestCase{"ofExactly32768BytesIsRead", [](const Json& m) { return manifestOfSize(m, 32'768); }, true},
        ManifestCase{"of32769BytesIsTooLarge", [](const Json& m) { return manifestOfSize(m, 32'769); }, false},
        ManifestCase{"ofNoBytesIsUnreadable", [](const Json&) { return std::string(); }, false},
        ManifestCase{"ofVersion2IsUnknown",
                     [](const Json& m) {
                         Json changed = m;
                         changed["v"] = 2;
                         return encodeJson(changed);
                     },
                     false},
        ManifestCase{"whoseCaptureIdIsNoUuidIsRefused",
                     [](const Json& m) {
                         Json changed = m;
                         changed["captureId"] = "capture-1";
                         return encodeJson(changed);
                     },
                     false},
        ManifestCase{"thatIsAnArrayIsRefused", [](const Json&) { return std::string("[1]"); }, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(Submission, aManifestThatIsNotJsonFailsWithTheParsersOwnError) {
    // The text breaks off after the comma. Broken JSON reaches the caller as JsonError, unlike
    // readable JSON of the wrong shape, which is an invalidCapture.
    writeFile(capture.manifestPath(), "{\"v\":1,");
    EXPECT_THROW(s.submit(directory()), JsonError);
    expectNothingSentOrWritten();
}

TEST_F(Submission, aManifestReachedThroughALinkIsNotRead) {
    const fs::path elsewhere = root / "manifest-elsewhere.json";
    fs::rename(capture.manifestPath(), elsewhere);
    // The target is the untouched, valid manifest, so the link itself is the reason for the
    // refusal.
    fs::create_symlink(elsewhere, capture.manifestPath());
    EXPECT_EQ(failureOf(), Kind::invalidCapture);
    expectNothingSentOrWritten();
}

TEST_F(Submission, aManifestThatIsNoPlainFileIsNotRead) {
    fs::remove(capture.manifestPath());
    // A directory is tried first, then a FIFO under the same name, which is why the path is
    // cleared in between.
    fs::create_directory(capture.manifestPath());
    EXPECT_EQ(failureOf(), Kind::invalidCapture);
    fs::remove(capture.manifestPath());
    // Opening a FIFO for reading normally blocks until a writer appears. There is none here, so a
    // plain open would hang the test.
    ASSERT_EQ(::mkfifo(capture.manifestPath().c_str(), 0600), 0);
    EXPECT_EQ(failureOf(), Kind::invalidCapture) << "a FIFO neither blocks nor passes";
    expectNothingSentOrWritten();
}

TEST_F(Submission, aMissingManifestFailsWithTheFileSystemsError) {
    fs::remove(capture.manifestPath());
    try {
        s.submit(directory());
        ADD_FAILURE() << "the submission succeeded";
    } catch (const PlatformError& error) {
        // A missing file keeps its system error code and is not turned into invalidCapture, so
        // callers can tell it from a refused one.
        EXPECT_EQ(error.info().code, ENOENT);
    }
    expectNothingSentOrWritten();
}

class CreatedFinal : public Submission, public ::testing::WithParamInterface<std::string> {};

TEST_P(CreatedFinal, aReportCreatedPastUploadingIsRecordedAndReturnedWithoutUploads) {
    // With no grants and a status past "uploading" there is nothing to send and nothing to
    // complete.
    s.service.answerCreate(GetParam(), {});
    const HostedCaptureLink link = s.submit(directory());
    EXPECT_EQ(link.status, GetParam());
    EXPECT_EQ(HostedCaptureLink::decode(readFile(directory() / "hosted.json")).status, GetParam());
    ASSERT_EQ(s.created.size(), 1u);
    EXPECT_THAT(s.service.sent(), ElementsAre("POST /api/reports"));
    // The third message belongs to the completion, which is never requested here.
    EXPECT_THAT(s.progress, ElementsAre("Preparing your saved video\u2026", "Uploading your saved video\u2026"));
}

INSTANTIATE_TEST_SUITE_P(Table, CreatedFinal, ::testing::Values("queued", "generating", "ready", "failed"),
                         [](const auto& info) { return info.param; });

TEST_F(Submission, aReportUploadingWithoutGrantsGoesStraightToItsCompletion) {
    // The status decides the path, not the number of grants: "uploading" calls for a completion
    // even if no file is wanted.
    s.service.answerCreate("uploading", {});
    s.service.answerComplete("queued");
    EXPECT_EQ(s.submit(directory()).status, "queued");
    EXPECT_THAT(s.service.sent(), ElementsAre("POST /api/reports", "POST " + kCompletePath));
    EXPECT_EQ(HostedCaptureLink::decode(readFile(directory() / "hosted.json")).status, "queued");
}

TEST_F(Submission, uploadsFollowTheGrantsOrder) {
    // Two of the three files are granted, in an order of their own. The client follows the list
    // and leaves out the first frame, which has no grant.
    s.service.answerCreate("uploading", {"finalFrame", "video"});
    s.service.answerUploads(204);
    s.service.answerComplete("generating");
    s.submit(directory());
    EXPECT_THAT(s.service.sent(),
                ElementsAre("POST /api/reports", "PUT /put/finalFrame", "PUT /put/video", "POST " + kCompletePath));
}

// Appends a top-level "free" box to the clip, so its bytes grow while its media stays the same.
void appendFreeBox(const fs::path& clip, std::int64_t boxBytes) {
    // An MP4 box starts with its length as four big-endian bytes, then its four-letter type. The
    // length counts these 8 bytes too, so boxBytes must be at least 8 and fit in 32 bits. For
    // 1000, which is 0x3E8, the loop writes 00 00 03 E8.
    std::string box(static_cast<std::size_t>(boxBytes), '\0');
    for (int i = 0; i < 4; ++i)
        box[static_cast<std::size_t>(i)] = static_cast<char>((boxBytes >> (24 - 8 * i)) & 0xff);
    box.replace(4, 4, "free");
    // The old clip is read completely before writeFile() starts, so writing to the same path loses
    // nothing.
    writeFile(clip, readFile(clip) + box);
}

class UploadSize : public Submission, public ::testing::WithParamInterface<std::int64_t> {};

TEST_P(UploadSize, theClipAndItsFrameImagesMayComeToTwentyFourMillionBytes) {
    // Prepared here outside the client, to learn the image sizes without filling its cache or
    // raising the count of preparations.
    const HostedPreparedVideo plain = HostedVideoPreparation::prepare(capture.clipPath());
    const std::int64_t images =
        static_cast<std::int64_t>(plain.anchors[0].data.size() + plain.anchors[1].data.size());
    // The box fills what is left up to the limit plus the parameter. With a clip of 20'000 bytes
    // and images of 10'000, parameter 0 takes a box of 23'970'000 bytes. The images keep their
    // size because the media is unchanged.
    appendFreeBox(capture.clipPath(), 24'000'000 + GetParam() - plain.clipBytes - images);
    s.service.answerCreate("ready", {});
    if (GetParam() == 0) {
        EXPECT_EQ(s.submit(directory()).status, "ready");
        EXPECT_EQ(s.service.createBody()["videoBytes"].get<std::int64_t>() + images, 24'000'000);
        return;
    }
    // The limit holds for the sum of clip and images, so it can be checked once the images exist
    // but before the marker is written.
    EXPECT_EQ(failureOf(), Kind::inputTooLarge);
    expectNothingSentOrWritten();
    // The preparation stays cached, so a retry fails the same way without decoding again.
    ASSERT_TRUE(s.h.client->preparedVideoCache());
    // The cached size includes the appended box, so the entry belongs to the enlarged clip.
    EXPECT_EQ(s.h.client->preparedVideoCache()->clipBytes, static_cast<std::int64_t>(fs::file_size(capture.clipPath())));
    EXPECT_EQ(failureOf(), Kind::inputTooLarge);
    EXPECT_EQ(s.preparations, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, UploadSize, ::testing::Values(0, 1), [](const auto& info) {
    return info.param == 0 ? std::string("exactlyTheLimitIsAccepted") : std::string("oneByteMoreIsTooLarge");
});

struct CreatedCase {
    std::string name;
    // A function of the service, because the answers hold addresses that depend on the running
    // server.
    std::function<Json(const FakeReportService&)> answer;
};

class RefusedCreation : public Submission, public ::testing::WithParamInterface<CreatedCase> {};

TEST_P(RefusedCreation, isAnUnexpectedResponseAndLeavesOnlyTheMarker) {
    s.service.answerCreate(GetParam().answer(s.service));
    // Uploads and completion are scripted to succeed, so a client that went on despite the bad
    // answer would show up in the list of requests.
    s.service.answerUploads();
    s.service.answerComplete("generating");
    EXPECT_EQ(failureOf(), Kind::invalidResponse);
    EXPECT_THAT(s.service.sent(), ElementsAre("POST /api/reports"));
    // The marker stays because the service may have created a report although its answer is
    // unusable.
    EXPECT_TRUE(has(kMarker));
    EXPECT_FALSE(has("hosted.json"));
    EXPECT_TRUE(s.created.empty());
}

// Each answer starts from a good one and has one thing wrong, and a single bad grant refuses the
// whole answer before the first upload.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedCreation,
    ::testing::Values(
        CreatedCase{"queuedWithAGrant", [](const auto& f) { return f.created("queued", {"video"}); }},
        CreatedCase{"twoGrantsOfOneKind", [](const auto& f) { return f.created("uploading", {"video", "video"}); }},
        CreatedCase{"fourGrants",
                    [](const auto& f) {
                        Json answer = f.created("uploading", {"video", "firstFrame", "finalFrame"});
                        // Besides being the fourth, this grant has a kind the client never
                        // announced.
                        Json extra = f.grant("video");
                        extra["kind"] = "thumbnail";
                        answer["uploads"].push_back(extra);
                        return answer;
                    }},
        CreatedCase{"anUnknownStatus", [](const auto& f) { return f.created("done", {}); }},
        CreatedCase{"aStatusInOtherLetterCase", [](const auto& f) { return f.created("Ready", {}); }},
        CreatedCase{"noUploadsKey",
                    [](const auto& f) {
                        Json answer = f.created("ready", {});
                        // A missing list differs from an empty one: "ready" with an empty list is
                        // accepted in the tests above.
                        answer.erase("uploads");
                        return answer;
                    }},
        CreatedCase{"aGrantHeaderThatIsNoString",
                    [](const auto& f) {
                        Json answer = f.created("uploading", {"video"});
                        answer["uploads"][0]["headers"]["content-type"] = 4;
                        return answer;
                    }},
        CreatedCase{"aGrantForAForeignHost",
                    [](const auto& f) {
                        Json answer = f.created("uploading", {"video"});
                        answer["uploads"][0]["url"] = "https://uploads.elsewhere.test/put/video";
                        return answer;
                    }},
        CreatedCase{"aGrantThatExpired",
                    [](const auto& f) {
                        Json answer = f.created("uploading", {"video", "firstFrame"});
                        // One second before the test clock of 12:00:00. The first grant is still
                        // good, yet nothing is uploaded under it.
                        answer["uploads"][1]["expiresAt"] = "2026-12-26T11:59:59Z";
                        return answer;
                    }},
        CreatedCase{"thePageOfAnotherReport",
                    [](const auto& f) {
                        Json answer = f.created("ready", {});
                        // The page must belong to the report id of the same answer, or the record
                        // would lead the user to a different report.
                        answer["reportUrl"] = "/reports/00000000-0000-4000-8000-000000000000";
                        return answer;
                    }},
        CreatedCase{"aReportIdThatIsNoUuid",
                    [](const auto& f) {
                        Json answer = f.created("ready", {});
                        answer["reportId"] = "report-1";
                        // The page is changed along with the id so that the two agree and the form
                        // of the id alone is at fault.
                        answer["reportUrl"] = "/reports/report-1";
                        return answer;
                    }}),
    [](const auto& info) { return info.param.name; });

TEST_F(Submission, aFailedCompletionLeavesTheRecordAsCreated) {
    s.service.answerCreate("uploading", {"video"});
    s.service.answerUploads();
    s.h.server.on("POST", kCompletePath, HttpsFixture::json(503, "{}"));
    const auto error = hostedErrorOf([&] { s.submit(directory()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, HostedServiceError::rejected(503));
    // The record keeps "uploading", since the service has not confirmed anything beyond it.
    EXPECT_EQ(HostedCaptureLink::decode(readFile(directory() / "hosted.json")).status, "uploading");
    // "Writing your report" is announced after the completion is accepted, so a failed one never
    // shows it.
    EXPECT_EQ(s.progress.back(), "Uploading your saved video\u2026");
}

TEST_F(Submission, aFailingCreatedHandlerDoesNotStopTheUploads) {
    s.service.acceptEverything();
    // The lambda has no co_return and is no coroutine, so it throws when called, before any task
    // exists. The client has to guard the call as well as the waiting.
    s.whenCreated = []() -> Task<> { throw std::runtime_error("the caller could not publish the record"); };
    EXPECT_EQ(s.submit(directory()).status, "generating");
    EXPECT_EQ(s.h.server.requestsTo(kCompletePath).size(), 1u);
}

TEST_F(Submission, signingOutWhileTheCreatedRecordIsHandedOverEndsItBeforeAnyUpload) {
    s.service.acceptEverything();
    s.h.server.on("DELETE", "/api/device/session", HttpsFixture::text(204, ""));
    // The handler returns the sign-out's own task, so the submission waits for it and is cancelled
    // before it resumes.
    s.whenCreated = [this] { return s.h.client->signOut(); };
    EXPECT_THROW(s.submit(directory()), CancellationError);
    EXPECT_THAT(s.service.sent(), ElementsAre("POST /api/reports", "DELETE /api/device/session"));
    // The report was created and recorded before the sign-out, and that record is left in place.
    EXPECT_EQ(HostedCaptureLink::decode(readFile(directory() / "hosted.json")).status, "uploading");
}

TEST_F(Submission, aClipSwappedForALinkBeforeItsUploadIsNotSentThroughIt) {
    s.service.acceptEverything();
    // The copy has the same bytes as the clip, so a check of size or hash would pass; the link is
    // all that can give the swap away.
    const fs::path copy = root / "copy.mp4";
    fs::copy_file(capture.clipPath(), copy);
    // The handler runs between the create answer and the first upload, which is the moment the
    // swap has to hit. Assigned to the harness, the lambda outlives the coroutine that uses its
    // captures.
    s.whenCreated = [&]() -> Task<> {
        fs::remove(capture.clipPath());
        fs::create_symlink(copy, capture.clipPath());
        co_return;
    };
    EXPECT_EQ(failureOf(), Kind::uploadFailed);
    EXPECT_TRUE(s.h.server.requestsTo("/put/video").empty());
    EXPECT_TRUE(s.h.server.requestsTo(kCompletePath).empty());
}

TEST_F(Submission, aRetryAfterAFailedUploadReusesThePreparationAndCreatesANewReport) {
    s.service.answerCreate("uploading", {"video", "firstFrame", "finalFrame"});
    // Every upload fails after the record was written, so the first attempt leaves an "uploading"
    // record behind.
    s.service.answerUploads(500);
    s.service.answerComplete("generating");
    EXPECT_EQ(failureOf(), Kind::uploadFailed);
    EXPECT_EQ(HostedCaptureLink::decode(readFile(directory() / "hosted.json")).status, "uploading");
    ASSERT_TRUE(s.h.client->preparedVideoCache());
    EXPECT_EQ(s.preparations, 1);

    s.service.answerUploads(201);
    EXPECT_EQ(s.submit(directory()).status, "generating");
    EXPECT_EQ(s.preparations, 1) << "the unchanged clip was not decoded again";
    // The old report is not resumed: its grants belong to the failed attempt, so the retry asks
    // for a new one.
    EXPECT_EQ(s.h.server.requestsTo("/api/reports").size(), 2u);
}

// Checking the input hashes files, and telling whether a cached preparation
// still holds hashes the clip: neither runs on the client's queue.
TEST_F(Submission, theInputIsReadAndCheckedOnThePreparationQueue) {
    // With the manifest gone, reading the input must fail. If that happened on the client's queue,
    // the task would already be settled after the next step.
    fs::remove(capture.manifestPath());
    const Task<HostedCaptureLink> running = s.start(directory());
    s.h.queue.runUntilIdle();
    EXPECT_FALSE(running.isSettled()) << "the input was read on the client's queue";
    EXPECT_GT(s.preparation.pendingCount(), 0u);
    // Driving both queues lets the read run, and its error then comes out of the task.
    EXPECT_THROW(s.drive(running), PlatformError);
}

TEST_F(Submission, aCachedPreparationIsCheckedAgainOnThePreparationQueue) {
    s.service.answerCreate("ready", {});
    // Fills the cache, so the second submission has a preparation to check.
    s.submit(directory());
    const Task<HostedCaptureLink> again = s.start(directory());
    s.runUntilPreparing();
    s.preparation.runUntilIdle(); // the input
    // The client's queue takes up the input's result and must then post the check of the cached
    // entry, not do it itself.
    s.h.queue.runUntilIdle();
    EXPECT_GT(s.preparation.pendingCount(), 0u) << "the cached preparation was checked on the client's queue";
    // The one request is from the first submission; the second must not create a report before its
    // check is done.
    EXPECT_EQ(s.h.server.requestsTo("/api/reports").size(), 1u);
    EXPECT_EQ(s.drive(again).status, "ready");
    EXPECT_EQ(s.preparations, 1);
}

TEST_F(Submission, aChangedClipIsPreparedAgain) {
    s.service.answerCreate("ready", {});
    s.submit(directory());
    FixtureClip longer = unevenClip();
    // An eighth frame at 2.0 seconds. The path stays the same, so the cache has to notice the
    // change by the clip itself.
    longer.times.push_back(2.0);
    writeFixtureClip(capture.clipPath(), longer);
    s.submit(directory());
    EXPECT_EQ(s.preparations, 2);
    EXPECT_EQ(s.h.client->preparedVideoCache()->frameCount, 8);
}

TEST_F(Submission, signingOutWhileTheVideoIsPreparedEndsItBeforeAnythingIsWritten) {
    s.service.answerCreate("ready", {});
    s.h.server.on("DELETE", "/api/device/session", HttpsFixture::text(204, ""));
    const Task<HostedCaptureLink> running = s.start(directory());
    s.runUntilPreparing();
    // The preparation is still waiting on its queue when the sign-out runs. When it finishes
    // later, its result must be neither cached nor submitted.
    s.h.run([&] { return s.h.client->signOut(); });
    EXPECT_THROW(s.drive(running), CancellationError);
    EXPECT_FALSE(s.h.client->preparedVideoCache());
    EXPECT_THAT(s.service.sent(), ElementsAre("DELETE /api/device/session"));
    EXPECT_FALSE(has(kMarker));
    EXPECT_FALSE(has("hosted.json"));
}

TEST_F(Submission, aSignInStartedAfterAPreparationForgetsIt) {
    s.service.answerCreate("ready", {});
    s.submit(directory());
    ASSERT_TRUE(s.h.client->preparedVideoCache());
    // The start is made to fail, which shows that the cached video of the previous session is
    // dropped when a sign-in begins and not when one succeeds.
    s.h.server.on("POST", "/api/device/start", HttpsFixture::json(500, "{}"));
    EXPECT_TRUE(hostedErrorOf([&] { s.h.run([&] { return s.h.client->beginSignIn(); }); }));
    EXPECT_FALSE(s.h.client->preparedVideoCache());
}

TEST_F(Submission, cancellingWhileTheReportIsCreatedWritesNoRecord) {
    // The answer is held at the server, so the cancellation falls between the create request and
    // its reply.
    auto held = s.h.server.hold("POST", "/api/reports", HttpsFixture::json(201, s.service.created("ready", {}).dump()));
    Task<HostedCaptureLink> running = s.start(directory());
    // Each round lets the client post one job and then runs it; the video can be posted after the
    // input's result has come back.
    for (int step = 0; step < 2; ++step) { // its input, then its video
        s.runUntilPreparing();
        s.preparation.runUntilIdle();
    }
    s.h.queue.runUntilIdle();
    ASSERT_TRUE(held->waitArrived());
    running.cancel();
    EXPECT_THROW(s.drive(running), CancellationError);
    held->release();
    // The request had reached the service, so the marker rightly remains, while the record would
    // have needed the answer.
    EXPECT_TRUE(has(kMarker));
    EXPECT_FALSE(has("hosted.json"));
}

} // namespace
} // namespace zelvor::testing
