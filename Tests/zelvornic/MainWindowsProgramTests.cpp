// The main windows in the whole program. Without a hosted service: a saved
// clip becomes a local report that the editor shows, shares as a zip and
// exports. With the fake hosted service (in this process, its authority
// trusted by the program under test): the clip list shows the submitted clip
// uploading, then its report ready.

#include "Support/HttpsFixture.hpp"
#include "ZelvorApp/EngineWorkspace.hpp"
#include "zelvornic/ProgramFlow.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

using namespace zelvor::testing;
using zelvor::Json;

namespace {

// Runs the whole program as a process of its own and steers it with keys, clicks and second
// starts, then judges it by snapshots of its windows, its log and the files it writes. Values go
// into program.setup before writeSetup, and that comes before the program is started. Since the
// program runs at its own pace, a step waits for the visible result of the one before. The hosted
// test also holds back two server answers, which stops the program at known points. Each test ends
// with SIGTERM and expects exit code 0.
std::string firstBytes(const std::filesystem::path& file, std::size_t count) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    // Cut to what was really read, so a missing or shorter file gives a shorter string and a
    // comparison with "PK" just fails.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// Names ending in .part are passed over, so a wait on this does not take such a file for the
// export. If several other entries exist, the last one visited is returned.
std::optional<std::filesystem::path> onlyEntry(const std::filesystem::path& folder) {
    std::optional<std::filesystem::path> found;
    std::error_code error;
    // With the error code, a folder that cannot be opened yields an empty loop instead of an
    // exception, so the result is nullopt.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() != ".part") found = entry.path();
    return found;
}

TEST(MainWindowsProgramTest, ALocalReportOfASavedClipIsReadInTheEditorSharedAsAZipAndExported) {
    // Declared first and so destroyed last: the engine's folders outlast the session that uses
    // them.
    EngineWorkspace workspace;
    workspace.engine(EngineWorkspace::writingEngine());
    ProgramWindows program;
    program.setup["workspaceRoot"] = workspace.root().string();
    program.setup["nodePath"] = workspace.runtime().string();
    // The save dialog and the share menu are answered from these setup values, so the test need
    // not operate either of them.
    program.setup["saveInto"] = program.saveFolder().string();
    program.setup["shareChoice"] = "Copy";
    ProgramSession session(program.sessionOptions());
    program.writeSetup();
    // A fatal failure inside a helper only leaves that helper. The macro ends the test here too,
    // instead of going on without a running recording.
    ASSERT_NO_FATAL_FAILURE(startRecording(session, program));
    ASSERT_TRUE(saveClipAndReview(session, program));

    const std::string note = "Search results vanish on scroll";
    ASSERT_TRUE(ProgramWindows::type(session, note));
    // Keys reach the program asynchronously, so the whole note must be seen in the editor before
    // it is submitted.
    ASSERT_TRUE(program.waitUntilWindow(
        kReviewPanelTitle, [&](const Json& window) { return textOfClass(window, "zelvor::NoteEditor") == note; }, kPatience));
    ProgramWindows::picture(session, "program-review-panel");
    // Ctrl+Return: the report is written, then opened in the editor.
    ASSERT_TRUE(session.sendKeys("ctrl+Return"));
    // Waits for the note to show and for Share to be enabled, because the button can be there
    // before it may be clicked.
    ASSERT_TRUE(program.waitUntilWindow(
        kMainWindowTitle,
        [&](const Json& window) {
            const auto share = ProgramWindows::widget(window, "editorShare");
            return ProgramWindows::widgetShowing(window, note).has_value() && share && share->at("enabled").get<bool>();
        },
        kPatience))
        << program.texts(kMainWindowTitle) << session.log();
    // Read without a check because the wait above has just seen this window. The later focus and
    // click steps work from this one snapshot.
    const Json editor = *program.window(kMainWindowTitle);
    ProgramWindows::picture(session, "program-editor-report");

    // Share…: the package offered to the share menu, answered with Copy.
    ASSERT_TRUE(ProgramWindows::focus(session, editor));
    ASSERT_TRUE(ProgramWindows::click(session, *ProgramWindows::widget(editor, "editorShare")));
    ASSERT_TRUE(session.waitForLog("test-program: shared ", kPatience)) << session.log();
    std::smatch shared;
    // Kept in a variable because the match results point into the string they were found in, so
    // the text must outlive them.
    const std::string log = session.log();
    ASSERT_TRUE(std::regex_search(log, shared, std::regex("test-program: shared (.*)\n")));
    const std::filesystem::path package = shared[1].str();
    EXPECT_EQ(package.extension(), ".zip") << package;
    // Zip files with entries start with the letters PK, so this tells a real archive from a file
    // that merely has the extension.
    EXPECT_EQ(firstBytes(package, 2), "PK") << package;

    // Ctrl+E: the report and video saved where the dialog was answered.
    ASSERT_TRUE(ProgramWindows::focus(session, editor));
    ASSERT_TRUE(session.sendKeys("ctrl+e"));
    std::optional<std::filesystem::path> exported;
    // The predicate stores the path it finds for use after the wait. It also asks for the first
    // bytes, since a file can exist before anything is written to it.
    ASSERT_TRUE(ProgramSession::waitUntil(
        [&] { return (exported = onlyEntry(program.saveFolder())).has_value() && firstBytes(*exported, 2) == "PK"; },
        kPatience))
        << session.log();
    // From here on a failure is only recorded, so the program is still asked to end in the usual
    // way.
    EXPECT_TRUE(program.waitUntilWindow(
        kMainWindowTitle,
        [](const Json& window) {
            return ProgramWindows::widgetShowing(window, "Saved report and video. Unzip and open index.html.")
                .has_value();
        },
        kPatience))
        << program.texts(kMainWindowTitle);
    ProgramWindows::picture(session, "program-editor-exported");

    session.signal(SIGTERM);
    EXPECT_EQ(session.waitForExit(kPatience), 0) << session.log();
}

TEST(MainWindowsProgramTest, AFirstLaunchOffersThePracticeWindowAndTheEditorOpensSettings) {
    ProgramWindows program;
    ProgramSession session(program.sessionOptions());
    program.writeSetup();
    session.start();
    // No clips and no recording choice yet: the practice guide offers itself.
    ASSERT_TRUE(program.waitForWindow("Try rewind", kPatience)) << session.log();
    ProgramWindows::picture(session, "program-practice");

    // The second start ends with 0, and the program that is already running brings up its main
    // window.
    EXPECT_EQ(session.startAgain({}), 0);
    // Waits for the settings button and not just the window title, because the button is clicked
    // next.
    ASSERT_TRUE(program.waitUntilWindow(
        kMainWindowTitle, [](const Json& window) { return ProgramWindows::widget(window, "editorSettings").has_value(); },
        kPatience))
        << program.texts(kMainWindowTitle);
    const Json editor = *program.window(kMainWindowTitle);
    ProgramWindows::picture(session, "program-editor-empty");
    ASSERT_TRUE(ProgramWindows::focus(session, editor));
    ASSERT_TRUE(ProgramWindows::click(session, *ProgramWindows::widget(editor, "editorSettings")));
    ASSERT_TRUE(program.waitForWindow("Zelvornic Settings", kPatience)) << session.log();
    ProgramWindows::picture(session, "program-settings");

    session.signal(SIGTERM);
    EXPECT_EQ(session.waitForExit(kPatience), 0) << session.log();
}

// --- with the hosted service ---

const std::string kReportId = "3f2b8c1e-5a6d-4e7f-9a0b-1c2d3e4f5a6b";

// The kind becomes the last part of the upload path, so "video" gives /put/video, the path the
// server answers or holds. The host ends in the blobHostSuffix given to the program, and the
// expiry lies far enough ahead not to matter.
Json grant(const HttpsFixture& server, const std::string& kind) {
    return Json{{"kind", kind},
                {"url", server.originFor("uploads.zelvornic.test") + "/put/" + kind},
                {"method", "PUT"},
                {"headers", Json{{"content-type", kind == "video" ? "video/mp4" : "image/png"}}},
                {"expiresAt", "2099-01-01T00:00:00Z"}};
}

// The report URL is relative here but absolute in the answer to complete, so the program has to
// cope with both forms.
HttpsFixture::Responder reportCreated(const HttpsFixture& server) {
    return HttpsFixture::json(201, Json{{"reportId", kReportId},
                                        {"reportUrl", "/reports/" + kReportId},
                                        {"status", "uploading"},
                                        {"uploads", Json::array({grant(server, "video"), grant(server, "firstFrame"),
                                                                 grant(server, "finalFrame")})}}
                                       .dump());
}

// Answers the steps of a submission in the order they are needed: device status, creation, frame
// uploads, completion and the finished report. The video upload has no answer here because the
// test holds that one itself.
void answerAsTheService(HttpsFixture& server) {
    server.on("GET", "/api/device/status",
              HttpsFixture::json(200, Json{{"status", "approved"}, {"expiresAt", "2099-01-01T00:00:00Z"}}.dump()));
    server.on("POST", "/api/reports", reportCreated(server));
    for (const char* kind : {"firstFrame", "finalFrame"})
        server.on("PUT", std::string("/put/") + kind, HttpsFixture::text(201, ""));
    server.on("POST", "/api/reports/" + kReportId + "/complete",
              HttpsFixture::json(200, Json{{"reportId", kReportId},
                                           {"reportUrl", server.origin() + "/reports/" + kReportId},
                                           {"status", "generating"}}
                                          .dump()));
    // The report is ready from the first request on. What keeps the clip list at Uploading is
    // therefore the held video, not this answer.
    server.on("GET", "/api/reports/" + kReportId,
              HttpsFixture::json(200, Json{{"id", kReportId},
                                           {"title", "Coupon breaks the checkout total"},
                                           {"markdown", ""},
                                           {"version", 1},
                                           {"status", "ready"},
                                           {"errorCode", nullptr},
                                           {"reportUrl", "/reports/" + kReportId}}
                                          .dump()));
}

// Gives one "METHOD path" line for a request, to show in failure messages how far the program got.
std::string requestLines(const HttpsFixture& server) {
    std::string lines;
    for (const auto& request : server.requests())
        lines += request.method + " " + request.path + "\n";
    return lines;
}

TEST(MainWindowsProgramTest, WithTheHostedServiceTheClipListShowsASubmittedClipUploadingThenReady) {
    // Declared before the session so that it is destroyed after it, and the program has its server
    // for as long as it runs.
    HttpsFixture server;
    answerAsTheService(server);
    // The report's creation waits until the reopened panel was seen following
    // it, and the movie's upload until the list was seen uploading.
    const auto creation = server.hold("POST", "/api/reports", reportCreated(server));
    const auto video = server.hold("PUT", "/put/video", HttpsFixture::text(201, ""));
    ProgramWindows program;
    program.setup["serviceURL"] = server.origin();
    program.setup["certificateAuthorityPem"] = server.certificateAuthorityPem();
    // Names under .test are reserved and not in public DNS, so the program is given entries that
    // lead them to this server.
    program.setup["resolve"] = server.resolveEntries();
    program.setup["blobAPIHost"] = "blob-api.zelvornic.test";
    program.setup["blobHostSuffix"] = ".zelvornic.test";
    program.setup["signedIn"] = true;
    ProgramSession session(program.sessionOptions());
    program.writeSetup();
    ASSERT_NO_FATAL_FAILURE(startRecording(session, program));

    // A reopen shows the main window: with a service, the clip list.
    EXPECT_EQ(session.startAgain({}), 0);
    ASSERT_TRUE(program.waitForWindow(kMainWindowTitle, kPatience)) << session.log();
    ASSERT_TRUE(saveClipAndReview(session, program));
    ASSERT_TRUE(ProgramWindows::type(session, "Coupon breaks the checkout total"));
    // Return submits quietly and hides the application. While the report is
    // being created, a reopen brings back the panel following the submission;
    // Escape closes it again and the submission goes on.
    ASSERT_TRUE(session.sendKeys("Return"));
    ASSERT_TRUE(ProgramSession::waitUntil([&] { return !program.window(kReviewPanelTitle); }, kPatience));
    // Once the request has arrived and is held, the submission cannot finish, so the reopen below
    // is sure to meet it halfway.
    ASSERT_TRUE(creation->waitArrived(kPatience)) << requestLines(server) << session.log();
    EXPECT_EQ(session.startAgain({}), 0);
    ASSERT_TRUE(program.waitForWindow(kReviewPanelTitle, kPatience)) << program.snapshot().dump(1) << session.log();
    EXPECT_EQ(program.review(), "submitting");
    ASSERT_TRUE(ProgramWindows::focus(session, *program.window(kReviewPanelTitle)));
    ASSERT_TRUE(session.sendKeys("Escape"));
    ASSERT_TRUE(ProgramSession::waitUntil([&] { return !program.window(kReviewPanelTitle); }, kPatience));
    // Escape took away only the panel. The creation is still held, so the review must still be
    // submitting.
    EXPECT_EQ(program.review(), "submitting");

    // Created while the panel was closed: the review ends, and a reopen shows the list.
    creation->release();
    // The review has to be over before the next start, because a reopen during a submission shows
    // the panel instead of the clip list.
    ASSERT_TRUE(program.waitForReview("none", kPatience)) << program.snapshot().dump(1) << session.log();
    EXPECT_EQ(session.startAgain({}), 0);
    // The state can be waited for without a race, since the video's answer is held until the
    // release below.
    EXPECT_TRUE(program.waitUntilWindow(
        kMainWindowTitle, [](const Json& window) { return ProgramWindows::widgetShowing(window, "Uploading").has_value(); }, kPatience))
        << program.snapshot().dump(1) << requestLines(server) << session.log();
    ProgramWindows::picture(session, "program-clip-list-uploading");
    video->release();
    EXPECT_TRUE(program.waitUntilWindow(
        kMainWindowTitle, [](const Json& window) { return ProgramWindows::widgetShowing(window, "Report ready").has_value(); }, kPatience))
        << program.texts(kMainWindowTitle) << session.log();
    ProgramWindows::picture(session, "program-clip-list-ready");
    // The long hold must not have made the program send the video a second time.
    EXPECT_EQ(server.requestsTo("/put/video").size(), 1u);

    session.signal(SIGTERM);
    EXPECT_EQ(session.waitForExit(kPatience), 0) << session.log();
}

} // namespace
