// The review panel in the whole program: a clip saved by the global
// shortcut opens the panel on it, its selection is trimmed with the keys,
// the note is typed, and Return has the report written on this computer by
// a test engine; the report lands in the clip's capture directory.

#include "ZelvorApp/EngineWorkspace.hpp"
#include "zelvornic/ProgramFlow.hpp"

#include <gtest/gtest.h>


using namespace zelvor::testing;
using zelvor::Json;

namespace {

TEST(ReviewPanelProgramTest, AClipSavedByTheShortcutIsTrimmedByKeysNotedAndBecomesALocalReportInItsCaptureDirectory) {
    EngineWorkspace workspace;
    workspace.engine(EngineWorkspace::writingEngine());
    ProgramWindows program;
    program.setup["workspaceRoot"] = workspace.root().string();
    program.setup["nodePath"] = workspace.runtime().string();
    ProgramSession session(program.sessionOptions());
    program.writeSetup();
    ASSERT_NO_FATAL_FAILURE(startRecording(session, program));

    const auto panel = saveClipAndReview(session, program);
    ASSERT_TRUE(panel);

    const std::string note = "The checkout total is wrong after a coupon";
    ASSERT_TRUE(ProgramWindows::type(session, note));
    ASSERT_TRUE(program.waitUntilWindow(
        kReviewPanelTitle, [&](const Json& window) { return textOfClass(window, "zelvor::NoteEditor") == note; }, kPatience))
        << program.texts(kReviewPanelTitle);

    // Tab opens the trim with the start handle focused; Tab again reaches the end handle.
    ASSERT_TRUE(session.sendKeys("Tab"));
    ASSERT_TRUE(program.waitUntilWindow(
        kReviewPanelTitle, [](const Json& window) { return hasWidgetOfClass(window, "zelvor::TrimControl", true); }, kPatience))
        << program.texts(kReviewPanelTitle);
    const auto times = ProgramWindows::widget(*program.window(kReviewPanelTitle), "reviewTimes");
    ASSERT_TRUE(times) << program.texts(kReviewPanelTitle);
    const std::string fullSelection = times->at("text");
    ASSERT_TRUE(session.sendKeys("Right"));
    ASSERT_TRUE(session.sendKeys("Tab"));
    ASSERT_TRUE(session.sendKeys("Left"));
    std::string trimmed;
    EXPECT_TRUE(program.waitUntilWindow(
        kReviewPanelTitle,
        [&](const Json& window) {
            const auto shown = ProgramWindows::widget(window, "reviewTimes");
            trimmed = shown ? shown->at("text").get<std::string>() : "";
            return !trimmed.empty() && trimmed != fullSelection;
        },
        kPatience))
        << "still " << fullSelection;
    EXPECT_NE(ProgramWindows::widget(*program.window(kReviewPanelTitle), "reviewSelection")->at("text"), "");
    ProgramWindows::picture(session, "program-review-panel-trimmed");

    // Return in the trim control creates the report quietly.
    ASSERT_TRUE(session.sendKeys("Return"));
    std::optional<std::filesystem::path> report;
    ProgramSession::waitUntil([&] { return (report = markdownHolding(session.capturesRoot(), note)).has_value(); }, kPatience);
    ASSERT_TRUE(report) << session.log();
    EXPECT_NE(readFile(*report).find("# Report"), std::string::npos) << readFile(*report);
    // The report sits in the clip's own capture directory, beside its movie.
    const auto manifest = ProgramSession::waitForFile(session.capturesRoot(), "manifest.json", 1);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(report->string().rfind(manifest->parent_path().string(), 0), 0u) << *report;
    EXPECT_TRUE(std::filesystem::exists(manifest->parent_path() / "clip.mp4"));

    session.signal(SIGTERM);
    EXPECT_EQ(session.waitForExit(kPatience), 0) << session.log();
}

} // namespace
