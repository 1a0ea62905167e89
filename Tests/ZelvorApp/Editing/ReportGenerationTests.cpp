/*
 * Drives report generation from the app state down to a real engine process. A test installs a
 * shell script as the engine, calls generate, runs the queue until the engine ends, and then
 * compares the visible state with the files the script left behind. Since the test's own thread
 * runs the queue, the state set by generate itself can be checked before any engine output is
 * handled. Tests that need another configuration destroy the state, change the bundle or options,
 * build it again, and list and select the clip once more.
 */
#include "Support/PermissionOverrides.hpp"
#include "ZelvorApp/EditingFixture.hpp"

#include "ZelvorApp/Editing/ReportEngineError.hpp"
#include "ZelvorReportInput/CaptureReviewPreparation.hpp"
#include "ZelvorReportInput/ReportInputTestSupport.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>

using namespace zelvor;
using namespace zelvor::testing;
namespace fs = std::filesystem;

namespace {

// An engine that records how it was started (arguments one per line in
// brackets, its environment as execve gave it, its folder), then writes a report.
std::string recordingEngine() {
    // The relative paths work because the engine runs in the workspace, where SetUp makes the
    // started folder. The arguments are recorded first, so other tests take a missing
    // started/arguments as proof that no engine ran. Reading /proc/$$/environ leaves out variables
    // the shell sets for itself after it starts.
    return "{ for a in \"$0\" \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > started/arguments\n"
           "tr '\\0' '\\n' < /proc/$$/environ > started/environment\n"
           "pwd > started/folder\n" +
           std::string(EngineWorkspace::kArguments) + "printf '# Report\\n' > \"$output\"\n";
}

// An engine that says `line`, writes its report, then waits for the test to
// write a line to the FIFO "go" in the workspace before it exits.
std::string waitingEngine(const std::string& line) {
    // The report is written before the line is echoed, so a test that has seen the line knows the
    // file is there. Opening the FIFO then blocks the script until a writer comes or a signal ends
    // it.
    return std::string(EngineWorkspace::kArguments) + "printf '# Report\\n' > \"$output\"\n" + "echo '" + line +
           "'\nread answer < go\n";
}

// Gives each test a selected clip with a saved note and an empty started folder. Tests for one
// mode use it directly, and those for both go through ReportGenerationModeTest.
class ReportGenerationTest : public EditingFixture {
protected:
    void SetUp() override {
        makeState();
        // The state has to exist before the clip is listed, and the clip has to be listed before
        // it can be selected. The note's text is what later arrives as the --intent argument.
        clip = listClip("clip-a", {{"intent.txt", "The export button did nothing"}});
        ASSERT_TRUE(state->select("clip-a"));
        fs::create_directories(workspace.root() / "started");
    }

    // Keeps the reason in refusal for the skip message, so it has to be called before refusal is
    // read.
    bool localModeCanRun() {
        refusal = bubblewrapNamespaceRefusal();
        return refusal.empty();
    }
    // Lets a waiting engine go on.
    void letTheEngineGoOn() {
        // Opening a FIFO for writing blocks until the other end is opened for reading, so no
        // polling is needed for the engine to get there. With no engine waiting, the test would
        // hang here.
        const int fd = ::open((workspace.root() / "go").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // The line feed matters, because the script's read takes a whole line.
        ASSERT_EQ(::write(fd, "go\n", 3), 3);
        ::close(fd);
    }
    bool progressIs(const std::string& text) {
        return queue.runUntil([&] { return editing().progress.value() == text; });
    }
    // A line feed at the end of the file adds no empty last entry, so the result can be compared
    // with a plain list.
    std::vector<std::string> lines(const fs::path& file) const {
        std::vector<std::string> result;
        std::istringstream in(readFile(file));
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    }

    SavedCapture clip;
    std::string refusal;
};

// Adds the mode through WithParamInterface, since the base fixture is not parameterised. That lets
// TEST_F tests use the base and TEST_P tests use this class with the same setup.
class ReportGenerationModeTest : public ReportGenerationTest, public ::testing::WithParamInterface<ProcessingMode> {
protected:
    void SetUp() override {
        ReportGenerationTest::SetUp();
        // The sandbox is probed for local mode alone, and the probe also fills in the refusal
        // printed below.
        if (GetParam() == ProcessingMode::local && !localModeCanRun())
            GTEST_SKIP() << "bubblewrap cannot create namespaces on this machine: " << refusal;
    }
    std::string mode() const { return std::string(rawValue(GetParam())); }
};

TEST_P(ReportGenerationModeTest, TheEngineStartsWithThePartsArgumentsEnvironmentAndFolder) {
    workspace.engine(recordingEngine());
    state->generate(mode());
    // Already true when generate returns, before the queue has handled anything from the engine.
    EXPECT_TRUE(editing().generating.value());
    ASSERT_TRUE(runUntilTheEngineEnds());

    const auto arguments = lines(workspace.root() / "started/arguments");
    const std::string script = GetParam() == ProcessingMode::local ? "scripts/local_report.py" : "cloud/report.mjs";
    // Stops the test here if entries are missing, because the checks below index up to 5.
    ASSERT_GE(arguments.size(), 6U);
    EXPECT_EQ(arguments[0], "[" + (workspace.root() / script).string() + "]");
    EXPECT_EQ(arguments[1], "[--capture]");
    EXPECT_EQ(arguments[2], "[" + clip.directory.string() + "]");
    EXPECT_EQ(arguments[3], "[--intent=The export button did nothing]");
    EXPECT_EQ(arguments[4], "[--output]");
    // 1,800,000,000 seconds after the epoch, in UTC, and the run's first eight hex digits.
    const std::regex output("\\[" + clip.directory.string() + "/report-" + mode() +
                            "-2027-01-15T08-00-00Z-[0-9A-F]{8}\\.md\\]");
    // The mode comes from the fixed names cloud and local, and the time has hyphens where a clock
    // time would have colons. A cloud run gives report-cloud-2027-01-15T08-00-00Z-, eight
    // uppercase hex digits and .md.
    EXPECT_TRUE(std::regex_match(arguments[5], output)) << arguments[5];
    // Both engines share the first six entries. The cloud engine gets two more, which makes eight.
    if (GetParam() == ProcessingMode::cloud)
        EXPECT_EQ(std::vector<std::string>(arguments.begin() + 6, arguments.end()),
                  (std::vector<std::string>{"[--input]", "[video]"}));
    else
        EXPECT_EQ(arguments.size(), 6U) << "no --input for the local engine";

    // Compared whole and in order, so a variable leaking in from the test process fails the test
    // just as a missing one does.
    std::vector<std::string> environment{"PATH=/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/bin:/bin",
                                         "HOME=" + home.path().string(), "PYTHONUNBUFFERED=1"};
    // bwrap tells the engine the folder it changed into.
    if (GetParam() == ProcessingMode::local) environment.push_back("PWD=" + workspace.root().string());
    EXPECT_EQ(lines(workspace.root() / "started/environment"), environment);
    EXPECT_EQ(lines(workspace.root() / "started/folder"), std::vector<std::string>{workspace.root().string()});
}

TEST_P(ReportGenerationModeTest, ASuccessfulRunShowsTheNewReportAndRefreshesTheInventory) {
    workspace.engine(EngineWorkspace::writingEngine());
    state->generate(mode());
    EXPECT_EQ(editing().generationMode.value(), GetParam());
    // Read before the queue runs, so this is the text that generate itself sets for the mode.
    EXPECT_EQ(editing().progress.value(), GetParam() == ProcessingMode::local
                                              ? "Preparing local model…"
                                              : "Preparing the recording for cloud processing…");
    ASSERT_TRUE(runUntilTheEngineEnds());

    // Has to be an assertion that ends the test, because front() on an empty list is undefined.
    ASSERT_EQ(editing().reportEntries.value().size(), 1U);
    const ReportEntry& report = editing().reportEntries.value().front();
    EXPECT_EQ(report.kind, GetParam() == ProcessingMode::local ? ReportKind::local : ReportKind::cloud);
    EXPECT_EQ(editing().selectedReportID.value(), report.id);
    EXPECT_EQ(editing().markdown.value(), "# Report\n\nThe export button did nothing\n");
    EXPECT_EQ(editing().progress.value(), "");
    EXPECT_EQ(state->message.value(), "");
    EXPECT_EQ(state->error.value(), std::nullopt);
    // A finished run must leave neither an identifier nor a process behind, or the state would
    // still look occupied by it.
    EXPECT_EQ(editing().activeGenerationID, std::nullopt);
    EXPECT_FALSE(editing().generationProcess);
    // Counted from the start of the test, so this also shows that selecting the clip in SetUp
    // caused no refresh.
    EXPECT_EQ(refreshes, 1);
}

// The exit handler runs on the main executor (the test's thread here, read as
// a user's): a folder it may not search any more is the run's error, never an
// exception out of the handler.
TEST_F(ReportGenerationTest, AnEngineThatLocksTheCaptureFolderEndsWithTheReportsErrorNotACrash) {
    // The report is written first and the folder locked afterwards, so the run succeeds but its
    // file cannot be reached.
    workspace.engine(std::string(EngineWorkspace::kArguments) +
                     "printf '# Report\\n' > \"$output\"\nchmod 0 \"$capture\"\n");
    state->generate("cloud");
    bool ended = false;
    {
        // Root and similar privileges ignore mode 0, so the exit has to be handled without them
        // for the folder to be really locked. The scope ends before the permissions are put back.
        test::WithoutPermissionOverrides asAUser;
        ended = runUntilTheEngineEnds();
    }
    // Done before the first assertion, since a failed one leaves the test at once and the folder
    // would stay locked for the cleanup.
    fs::permissions(clip.directory, fs::perms::owner_all);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(state->error.value());
    EXPECT_TRUE(state->error.value()->starts_with(ReportEditing::openDraftFailurePrefix)) << *state->error.value();
    EXPECT_FALSE(editing().generating.value());
}

TEST_P(ReportGenerationModeTest, AFailingEngineLeavesItsLastLineInTheError) {
    workspace.engine(EngineWorkspace::failingEngine());
    state->generate(mode());
    ASSERT_TRUE(runUntilTheEngineEnds());

    // The fixed sentences come first and the engine's last line is appended, so the user sees the
    // engine's own reason.
    EXPECT_EQ(state->error.value(), "Could not write the report. Your recording is saved. Model not found");
    EXPECT_TRUE(editing().reportEntries.value().empty());
}

TEST_P(ReportGenerationModeTest, AnEngineThatExitsWithSuccessButWritesNoFileHasFailed) {
    // echo leaves the script with status 0, but nothing is created at the output path. Success
    // therefore takes both a good status and a file.
    workspace.engine("echo 'All done'\n");
    state->generate(mode());
    ASSERT_TRUE(runUntilTheEngineEnds());
    EXPECT_EQ(state->error.value(), "Could not write the report. Your recording is saved. All done");
}

TEST_P(ReportGenerationModeTest, ProgressShowsTheLastLineOfTheEnginesOutputAtMost300Characters) {
    // Made before the engine starts, because the script's read would fail at once if go did not
    // exist.
    ASSERT_EQ(::mkfifo((workspace.root() / "go").c_str(), 0600), 0);
    // The engine says two lines, the second 1,000 characters long. Its last 300 are the z's, so
    // the first line and all 700 a's must be gone.
    workspace.engine(waitingEngine("Reading frames\n" + std::string(700, 'a') + std::string(300, 'z')));
    state->generate(mode());

    ASSERT_TRUE(progressIs(std::string(300, 'z')));
    letTheEngineGoOn();
    ASSERT_TRUE(runUntilTheEngineEnds());
    EXPECT_EQ(editing().progress.value(), "");
}

TEST_P(ReportGenerationModeTest, AStoppedRunSaysSoAndLeavesTheFileItWroteUnshown) {
    ASSERT_EQ(::mkfifo((workspace.root() / "go").c_str(), 0600), 0);
    workspace.engine(waitingEngine("Report written"));
    state->generate(mode());
    // The engine is now blocked on the FIFO with its report written. The test does not release it,
    // so the stop is what ends it.
    ASSERT_TRUE(progressIs("Report written"));

    state->cancelGeneration();
    // Cancelling shows at once, while the process is still running. It goes back to false when the
    // exit has been handled.
    EXPECT_TRUE(editing().cancelling.value());
    EXPECT_EQ(editing().progress.value(), "Stopping…");
    ASSERT_TRUE(runUntilTheEngineEnds());

    EXPECT_FALSE(editing().cancelling.value());
    EXPECT_EQ(editing().progress.value(), "");
    EXPECT_EQ(state->message.value(), "Report stopped. Your recording is saved.");
    EXPECT_EQ(state->error.value(), std::nullopt);
    // The list on show stays empty although the store finds the file on disk, since a stopped run
    // does not load its report.
    EXPECT_TRUE(editing().reportEntries.value().empty());
    EXPECT_EQ(ReportStore(clip.directory).list().size(), 1U); // the file stays with the clip
}

INSTANTIATE_TEST_SUITE_P(Modes, ReportGenerationModeTest, ::testing::Values(ProcessingMode::cloud, ProcessingMode::local),
                         [](const auto& info) { return std::string(rawValue(info.param)); });

TEST_F(ReportGenerationTest, AStopReachesAnEngineThatIgnoresSigtermWithSigkillFiveSecondsLater) {
    workspace.engine(EngineWorkspace::stubbornEngine());
    state->generate("cloud");
    ASSERT_TRUE(progressIs("ready"));

    state->cancelGeneration();
    // This line proves that the real SIGTERM arrived and was ignored. The five seconds are then
    // counted on the queue's clock, so the test does not wait for them.
    ASSERT_TRUE(progressIs("terminate-ignored"));
    queue.advance(4.9);
    EXPECT_TRUE(editing().generating.value());

    // Brings the total from 4.9 to 5 seconds, when SIGKILL is due.
    queue.advance(0.1);
    ASSERT_TRUE(runUntilTheEngineEnds());
    EXPECT_EQ(state->message.value(), "Report stopped. Your recording is saved.");
}

TEST_F(ReportGenerationTest, AStopWithNoRunOrASecondStopDoesNothing) {
    state->cancelGeneration();
    EXPECT_FALSE(editing().cancelling.value());
    EXPECT_EQ(editing().progress.value(), "");

    workspace.engine(EngineWorkspace::stubbornEngine());
    state->generate("cloud");
    ASSERT_TRUE(progressIs("ready"));
    state->cancelGeneration();
    // Replaces the stopping text by hand, so that a second stop which wrote it again would be
    // noticed.
    editing().progress = "ready";
    state->cancelGeneration();
    EXPECT_EQ(editing().progress.value(), "ready");
    // This engine ignores SIGTERM, so it takes the full five seconds to let the run end.
    queue.advance(5);
    ASSERT_TRUE(runUntilTheEngineEnds());
}

TEST_F(ReportGenerationTest, OnlyTheTwoModesReachTheFileNameAndAnyOtherTextRunsTheCloudEngine) {
    workspace.engine(recordingEngine());
    // Put into the file name as it stands, this text would lead out of the clip's folder. It is
    // mapped to a mode first, so the name gets the word cloud instead.
    state->generate("../../../escaped");
    EXPECT_EQ(editing().generationMode.value(), ProcessingMode::cloud);
    ASSERT_TRUE(runUntilTheEngineEnds());

    const auto arguments = lines(workspace.root() / "started/arguments");
    ASSERT_GE(arguments.size(), 6U);
    EXPECT_EQ(arguments[0], "[" + (workspace.root() / "cloud/report.mjs").string() + "]");
    EXPECT_TRUE(arguments[5].starts_with("[" + (clip.directory / "report-cloud-2027-").string())) << arguments[5];
    ASSERT_EQ(editing().reportEntries.value().size(), 1U);
    EXPECT_TRUE(editing().reportEntries.value().front().id.starts_with("report-cloud-"));
}

TEST_F(ReportGenerationTest, WithoutAConfiguredWorkspaceNothingRunsNotEvenFromTheCurrentDirectory) {
    // The state is destroyed before the bundle changes and then built anew, so that it starts with
    // the empty workspace root.
    state.reset();
    bundle.workspaceRoot = "";
    makeState();
    listClip("clip-a");
    ASSERT_TRUE(state->select("clip-a"));
    workspace.engine(recordingEngine());
    // The current directory belongs to the whole process, so it is kept here and put back before
    // any check can end the test.
    const fs::path before = fs::current_path();
    fs::current_path(workspace.root()); // its scripts would run if the current directory stood in

    state->generate("cloud");
    fs::current_path(before);
    // Gives anything that was started after all the chance to show itself before the checks.
    queue.runUntilIdle();

    EXPECT_FALSE(editing().generating.value());
    EXPECT_EQ(state->error.value(), ReportEngineError::noWorkspace().what());
    EXPECT_FALSE(fs::exists(workspace.root() / "started/arguments"));
}

TEST_F(ReportGenerationTest, ANoteHoldingANulIsRefusedBeforeTheEngineStarts) {
    workspace.engine(recordingEngine());
    // The length of 12 is six letters, the NUL and five letters. Without it the string would end
    // at the NUL and hold just "before". Process arguments are C strings, so the engine could not
    // receive the rest of such a note.
    editing().intent = std::string("before\0after", 12);
    state->generate("cloud");
    queue.runUntilIdle();

    EXPECT_FALSE(editing().generating.value());
    EXPECT_EQ(state->error.value(), ReportEngineError::noteHoldsNul().what());
    EXPECT_FALSE(fs::exists(workspace.root() / "started/arguments"));
}

TEST_F(ReportGenerationTest, AnEngineThatCannotStartSaysWhyAndLeavesTheStateIdle) {
    state.reset();
    bundle.nodePath = (workspace.root() / "missing-node").string();
    makeState();
    listClip("clip-a");
    ASSERT_TRUE(state->select("clip-a"));
    workspace.engine(recordingEngine());

    state->generate("cloud");
    EXPECT_FALSE(editing().generating.value());
    EXPECT_EQ(editing().activeGenerationID, std::nullopt);
    EXPECT_FALSE(editing().generationProcess);
    // Two texts are joined here: the state's own prefix, then the launch error with the path and
    // the system's reason.
    EXPECT_EQ(state->error.value(), "Could not start report engine: Could not start " +
                                        (workspace.root() / "missing-node").string() + ": No such file or directory");
    // The preparing text was set before the launch and is still there after the failure, unlike
    // after a run that ends normally.
    EXPECT_EQ(editing().progress.value(), "Preparing the recording for cloud processing…");
}

TEST_F(ReportGenerationTest, AnEngineFileThatIsNotAReportIsNamedInTheError) {
    // The output is a symbolic link, so opening it is refused even where its target could be read.
    workspace.engine(std::string(EngineWorkspace::kArguments) + "ln -s /etc/hostname \"$output\"\n");
    state->generate("cloud");
    ASSERT_TRUE(runUntilTheEngineEnds());
    ASSERT_TRUE(state->error.value());
    EXPECT_TRUE(state->error.value()->starts_with("The draft was generated but could not be opened: "))
        << *state->error.value();
}

TEST_F(ReportGenerationTest, AReportTooLargeToOpenSaysSoAndIsNotRead) {
    // One byte over the cap is the smallest size that is refused.
    workspace.engine(std::string(EngineWorkspace::kArguments) + "head -c " +
                     std::to_string(ReportEditing::maximumReportBytes + 1) + " /dev/zero | tr '\\0' x > \"$output\"\n");
    state->generate("cloud");
    ASSERT_TRUE(runUntilTheEngineEnds());
    EXPECT_EQ(state->error.value(),
              std::optional<std::string>("The draft was generated but could not be opened: This report is too large to open."));
    EXPECT_TRUE(editing().markdown.value().empty());
}

TEST_F(ReportGenerationTest, NothingRunsWithoutAClipWhileBusyOrWhenTheEditsCannotBeSaved) {
    workspace.engine(recordingEngine());
    // Sharing counts as busy too, so generate returns without starting anything.
    state->sharing().sharing = true;
    state->generate("cloud");
    EXPECT_FALSE(editing().generating.value());
    state->sharing().sharing = false;

    editing().intent = "cannot be written";
    // generate saves the edits before it launches. With the folder gone the save fails, and the
    // run is given up with saveError set.
    fs::remove_all(clip.directory);
    state->generate("cloud");
    EXPECT_FALSE(editing().generating.value());
    EXPECT_TRUE(editing().saveError.value());
    // One pass over the queue serves both attempts, as either would have left the arguments file.
    queue.runUntilIdle();
    EXPECT_FALSE(fs::exists(workspace.root() / "started/arguments"));
}

TEST_F(ReportGenerationTest, AReportOfAClipNoLongerSelectedStaysWithItsClip) {
    const auto other = listClip("clip-b", {{"report-local-x.md", "# B\n"}});
    // Starts the count afresh, so the one refresh below belongs to loadGeneratedReport.
    refreshes = 0;
    // Called directly with a clip that is not selected, as when a run ends after the user has
    // moved on. The inventory is refreshed, but the editor keeps clip-a and its empty report list.
    editing().loadGeneratedReport(other.directory / "report-local-x.md", "clip-b");
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(editing().selectedID.value(), "clip-a");
    EXPECT_TRUE(editing().reportEntries.value().empty());
}

class PreparedInputTest : public ReportGenerationTest {};

TEST_F(PreparedInputTest, APreparedSelectionIsTheEnginesInputAndABrokenOneStopsTheRunWithItsReason) {
    FixtureClip movie;
    movie.times = steadyTimes(2.0, 10);
    movie.end = 2.0;
    const CaptureDirectory prepared = makeCapture(captureRoot, movie);
    // Writes the prepared selection into the capture, over the range from 0 to 2.0, which is also
    // where the movie ends.
    CaptureReviewPreparation::prepare(prepared.directory, 0, 2.0, "Trimmed note");
    listClip(prepared.captureId);
    ASSERT_TRUE(state->select(prepared.captureId));
    workspace.engine(recordingEngine());

    state->generate("cloud");
    ASSERT_TRUE(runUntilTheEngineEnds());
    // Entry 2 is the value of --capture. It is now the prepared input folder, not the capture's
    // own.
    EXPECT_EQ(lines(workspace.root() / "started/arguments").at(2), "[" + prepared.reportInput().string() + "]");

    // Clears the first run's record, so that its absence at the end speaks for the second attempt.
    fs::remove(workspace.root() / "started/arguments");
    // Valid JSON without any fields, so it parses but describes no selection.
    writeFile(prepared.reportInput() / "review-selection.json", "{}");
    state->generate("cloud");
    EXPECT_FALSE(editing().generating.value());
    ASSERT_TRUE(state->error.value());
    // The reason has to stand by itself, without the prefix used for launch and save failures.
    EXPECT_FALSE(state->error.value()->starts_with("Could not")) << *state->error.value();
    queue.runUntilIdle();
    EXPECT_FALSE(fs::exists(workspace.root() / "started/arguments"));
}

class LocalSandboxTest : public ReportGenerationTest {
protected:
    void SetUp() override {
        ReportGenerationTest::SetUp();
        if (!localModeCanRun()) GTEST_SKIP() << "bubblewrap cannot create namespaces on this machine: " << refusal;
    }
};

TEST_F(LocalSandboxTest, AnEngineThatTriesTheNetworkFails) {
    // Held open through the run, so a refused connection cannot be blamed on a closed port.
    const auto listener = ListeningSocket::tcpOnLoopback();
    workspace.engine(EngineWorkspace::networkEngine(listener.port()));
    state->generate("local");
    ASSERT_TRUE(runUntilTheEngineEnds());
    EXPECT_EQ(state->error.value(), "Could not write the report. Your recording is saved. No network");
}

TEST_F(LocalSandboxTest, WithoutBwrapTheEngineNeverRuns) {
    state.reset();
    // Set between destroying the old state and making the new one, which takes the option up when
    // it is built.
    editingOptions.bubblewrap = workspace.root() / "no-bwrap";
    makeState();
    listClip("clip-a");
    ASSERT_TRUE(state->select("clip-a"));
    workspace.engine(recordingEngine());

    state->generate("local");
    queue.runUntilIdle();
    EXPECT_FALSE(editing().generating.value());
    ASSERT_TRUE(state->error.value());
    EXPECT_TRUE(state->error.value()->starts_with("Could not start report engine: Local reports run in a sandbox"))
        << *state->error.value();
    EXPECT_FALSE(fs::exists(workspace.root() / "started/arguments"));
}

TEST_F(LocalSandboxTest, ASandboxThatCannotStartTheEngineSaysSo) {
    state.reset();
    editingOptions.bubblewrap =
        writeScript(workspace.root() / "refusing-bwrap", "echo 'bwrap: No permissions to create a new namespace' >&2; exit 1\n");
    makeState();
    listClip("clip-a");
    ASSERT_TRUE(state->select("clip-a"));
    workspace.engine(recordingEngine());

    state->generate("local");
    ASSERT_TRUE(runUntilTheEngineEnds());
    // Three parts are joined: the start prefix, the refusal's own sentence, and after a space the
    // line that the bwrap script printed.
    EXPECT_EQ(state->error.value(),
              std::string("Could not start report engine: ") + ReportEngineError::sandboxRefused().what() +
                  " bwrap: No permissions to create a new namespace");
    EXPECT_FALSE(fs::exists(workspace.root() / "started/arguments"));
}

} // namespace
