/*
 * Launches real child processes from test scripts and checks what ReportEngineProcess reports
 * about them. Its two callbacks collect progress lines and the exit in the fixture, and they run
 * as the test works through the main queue, so a test first starts an engine, then runs the queue
 * until the condition it needs holds. Processes and signals are real, but the five-second wait
 * before SIGKILL follows the queue's clock, which the tests move by hand.
 */
#include "ZelvorApp/Editing/ReportEngineProcess.hpp"

#include "ZelvorApp/Editing/ReportEngineError.hpp"
#include "ZelvorApp/EngineWorkspace.hpp"

#include <csignal>
#include <gtest/gtest.h>

using namespace zelvor;
using namespace zelvor::testing;
namespace fs = std::filesystem;

namespace {

// The real engine runner against engine scripts written for the tests.
class ReportEngineProcessTest : public ::testing::TestWithParam<ProcessingMode> {
protected:
    // A skip here also keeps the test body from running, so local cases do not fail on a machine
    // where bwrap cannot work.
    void SetUp() override {
        if (GetParam() == ProcessingMode::local) {
            if (const auto refusal = bubblewrapNamespaceRefusal(); !refusal.empty())
                GTEST_SKIP() << "bubblewrap cannot create namespaces on this machine: " << refusal;
        }
        fs::create_directories(capture);
    }

    ReportEngineCommand command(const ReportEngineSetup& setup, ProcessingMode mode) const {
        return ReportEngineCommand::make(setup, {mode, capture, "The export button did nothing", output});
    }
    void start(const ReportEngineSetup& setup) { start(setup, GetParam()); }
    void start(const ReportEngineSetup& setup, ProcessingMode mode) {
        // Both callbacks capture the fixture and write to its members, so progress and exit have
        // to be cleared before a test launches a second engine.
        engine = ReportEngineProcess::launch(command(setup, mode), main,
                                             {[this](const std::string& line) { progress.push_back(line); },
                                              [this](const ReportEngineProcess::Exit& end) { exit = end; }});
    }
    bool finished() {
        return main.runUntil([&] { return exit.has_value(); });
    }

    // Declared before engine and therefore destroyed after it, so the queue outlives the process
    // object that was given it.
    ManualQueue main;
    EngineWorkspace workspace;
    // Initialised from workspace, as output is from capture, so these three members have to keep
    // this order.
    fs::path capture = workspace.root() / "captures/0f1e";
    fs::path output = capture / "report-x.md";
    std::unique_ptr<ReportEngineProcess> engine;
    std::vector<std::string> progress;
    std::optional<ReportEngineProcess::Exit> exit;
};

TEST_P(ReportEngineProcessTest, AnEngineThatWritesItsReportSucceedsAndIsHeardLineByLine) {
    workspace.engine(EngineWorkspace::writingEngine());
    start(workspace.setup());
    ASSERT_TRUE(finished());

    EXPECT_TRUE(exit->succeeded());
    EXPECT_EQ(readFile(output), "# Report\n\nThe export button did nothing\n");
    // Guards the back() call below, which would be undefined if the line had arrived in neither
    // place.
    ASSERT_FALSE(progress.empty() && !exit->lastLine);
    // The last line heard: what the exit found left in the pipe, else the last progress line.
    EXPECT_EQ(exit->lastLine ? *exit->lastLine : progress.back(), "Report written");
}

TEST_P(ReportEngineProcessTest, AFloodOfOutputIsDroppedAsItIsReadNotQueuedForTheOwner) {
    // 32 MiB without a line feed, then a last line; the owner runs nothing until it has all been written.
    workspace.engine(std::string(EngineWorkspace::kArguments) +
                     "head -c 33554432 /dev/zero | tr '\\0' x\necho; echo 'Report written'\n"
                     "printf '# Report\\n' > \"$output\"\nexec sleep 100\n");
    start(workspace.setup());
    // Polls the file system instead of running the queue, for 20,000 sleeps of 1 ms at most. The
    // script creates the report after the flood, so once the file exists the whole flood has gone
    // through the pipe although the owner has handled none of it.
    for (int waited = 0; !fs::exists(output) && waited < 20000; ++waited) ::usleep(1000);
    EXPECT_LE(main.pendingCount(), 1U) << "chunks waiting for the owner";
    ASSERT_TRUE(main.runUntil([&] { return !progress.empty() && progress.back() == "Report written"; }));
    // The script ends in exec sleep 100, so without the stop the exit would be long in coming.
    engine->stop();
    ASSERT_TRUE(finished());
    // Read in pieces of 64 KiB, 32 MiB would come to 512 progress lines. A count below 100 shows
    // that chunks were dropped, not delivered late.
    EXPECT_LT(progress.size(), 100U);
}

TEST_P(ReportEngineProcessTest, AFailingEngineEndsWithItsStatusAndLastLine) {
    workspace.engine(EngineWorkspace::failingEngine());
    start(workspace.setup());
    ASSERT_TRUE(finished());

    EXPECT_FALSE(exit->succeeded());
    EXPECT_EQ(exit->exitCode, 2);
    EXPECT_FALSE(exit->sandboxRefused);
    // value_or evaluates its argument even when lastLine is set, so the empty check has to protect
    // back() in both cases.
    EXPECT_EQ(exit->lastLine.value_or(progress.empty() ? "" : progress.back()), "Model not found");
}

TEST_P(ReportEngineProcessTest, AnEngineThatIgnoresSigtermIsKilledFiveSecondsAfterTheStop) {
    workspace.engine(EngineWorkspace::stubbornEngine());
    start(workspace.setup());
    // Waits for the script's own line, so that the stop meets an engine that is already running.
    ASSERT_TRUE(main.runUntil([&] { return !progress.empty() && progress.back() == "ready"; }));

    engine->stop();
    if (GetParam() == ProcessingMode::cloud) {
        // The engine itself hears SIGTERM and lives on until SIGKILL.
        ASSERT_TRUE(main.runUntil([&] { return progress.back() == "terminate-ignored"; }));
        // At 4.9 seconds on the queue's clock the engine must still be alive. The next 0.1
        // completes the five seconds and brings SIGKILL.
        main.advance(4.9);
        EXPECT_FALSE(exit);
        main.advance(0.1);
        ASSERT_TRUE(finished());
        EXPECT_EQ(exit->signal, SIGKILL);
    } else {
        // bwrap ends at SIGTERM, and the engine inside dies with it.
        ASSERT_TRUE(finished());
        EXPECT_FALSE(exit->succeeded());
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ReportEngineProcessTest,
                         ::testing::Values(ProcessingMode::cloud, ProcessingMode::local),
                         [](const auto& info) { return std::string(rawValue(info.param)); });

// A suite of its own, so it can be instantiated for local mode alone. It inherits the fixture but
// does not run the base suite's tests again.
class LocalReportEngineTest : public ReportEngineProcessTest {};

TEST_P(LocalReportEngineTest, AnEngineThatTriesTheNetworkFailsUnderTheSandbox) {
    // Stays open for both runs, so the sandbox is what differs between the success and the
    // failure.
    const auto listener = ListeningSocket::tcpOnLoopback();
    workspace.engine(EngineWorkspace::networkEngine(listener.port()));
    start(workspace.setup(), ProcessingMode::cloud); // outside the sandbox the port is there
    ASSERT_TRUE(finished());
    ASSERT_TRUE(exit->succeeded());
    // Removes what the first run left. With exit still set, finished() would return at once, and
    // the old report would fail the last check.
    fs::remove(output);
    exit.reset();
    progress.clear();

    start(workspace.setup());
    ASSERT_TRUE(finished());

    EXPECT_EQ(exit->exitCode, 3);
    EXPECT_EQ(exit->lastLine.value_or(progress.empty() ? "" : progress.back()), "No network");
    EXPECT_FALSE(fs::exists(output));
}

TEST_P(LocalReportEngineTest, AMissingBwrapStopsTheRunWithASentenceAndNeverRunsTheEngineBare) {
    workspace.engine(EngineWorkspace::writingEngine());
    auto setup = workspace.setup();
    setup.bubblewrap = workspace.root() / "no-bwrap";
    try {
        // launch reports a missing bwrap by throwing, so reaching the next line means that an
        // engine was started.
        start(setup);
        FAIL() << "the engine started without its sandbox";
    } catch (const ReportEngineError& error) {
        EXPECT_EQ(error.kind(), ReportEngineError::Kind::sandboxMissing);
        EXPECT_NE(std::string(error.what()).find("sandbox"), std::string::npos);
    }
    main.runUntilIdle();
    EXPECT_FALSE(fs::exists(output));
}

TEST_P(LocalReportEngineTest, ASandboxThatCannotRunTheEngineIsToldApartFromTheEnginesFailure) {
    workspace.engine(EngineWorkspace::writingEngine());
    auto setup = workspace.setup();
    // This script takes bwrap's place and exits with 1 without starting the engine. Unlike the
    // failing engine's status 2, that must set sandboxRefused.
    setup.bubblewrap = writeScript(workspace.root() / "refusing-bwrap",
                                   "echo 'bwrap: No permissions to create a new namespace' >&2; exit 1\n");
    start(setup);
    ASSERT_TRUE(finished());

    EXPECT_TRUE(exit->sandboxRefused);
    EXPECT_FALSE(exit->succeeded());
    EXPECT_FALSE(fs::exists(output));
}

INSTANTIATE_TEST_SUITE_P(Sandbox, LocalReportEngineTest, ::testing::Values(ProcessingMode::local),
                         [](const auto& info) { return std::string(rawValue(info.param)); });

} // namespace
