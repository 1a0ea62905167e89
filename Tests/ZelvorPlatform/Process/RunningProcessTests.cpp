/*
 * Runs real programs and short shell scripts as child processes and checks how they are launched,
 * how their output and exit are reported, and how they are stopped. Handlers deliver into a shared
 * record through a queue that the test drives by hand, so nothing arrives until a test runs the
 * queue. The grace period of a stop passes only when the test advances that queue's clock. Most
 * tests therefore start a script, wait for its output or exit, and then compare the record.
 */
#include "ZelvorPlatform/Process/RunningProcess.hpp"

#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "Support/ProcessTestSupport.hpp"

#include <csignal>
#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>

using namespace zelvor;
using namespace zelvor::testing;
namespace fs = std::filesystem;

namespace {

class RunningProcessTest : public ::testing::Test {
protected:
    // The environment holds PATH alone and the working directory is the temporary folder; tests
    // that need something else change the returned value before they start it.
    ProcessCommand command(const fs::path& executable, std::vector<std::string> arguments = {}) const {
        return {executable, std::move(arguments), ProcessEnvironment({"PATH=/usr/bin:/bin"}), folder.path(), false};
    }
    // The counter gives each script its own file, script-1.sh first, so a second script in one
    // test cannot overwrite one still running.
    ProcessCommand script(const std::string& body, std::vector<std::string> arguments = {}) {
        return command(writeScript(folder / ("script-" + std::to_string(++scripts) + ".sh"), body), std::move(arguments));
    }
    void start(const ProcessCommand& what) { process = RunningProcess::launch(what, main, recordingHandlers(record, main)); }
    bool waitForExit() {
        return main.runUntil([&] { return record.exit.has_value(); });
    }
    bool waitForOutput(const std::string& text) {
        return main.runUntil([&] { return record.output.find(text) != std::string::npos; });
    }

    ManualQueue main;
    TemporaryDirectory folder;
    ProcessRecord record;
    // Declared after the queue, the folder and the record, so it is destroyed before them: its
    // handlers refer to the record and the queue.
    std::unique_ptr<RunningProcess> process;
    int scripts = 0;
};

TEST_F(RunningProcessTest, PassesEachArgumentAsItIsWithoutAShell) {
    const std::vector<std::string> arguments{"two words", "$HOME", "line\nbreak", "; echo injected", ""};
    // printf repeats its format for each argument, so every pair of brackets is one argument, and
    // the empty last one still shows as [].
    start(script("printf '[%s]\\n' \"$@\"\n", arguments));
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(record.everything(), "[two words]\n[$HOME]\n[line\nbreak]\n[; echo injected]\n[]\n");
    EXPECT_TRUE(record.exit->succeeded());
}

TEST_F(RunningProcessTest, GivesTheProcessExactlyTheEnvironmentItIsGiven) {
    // Runs env directly, since a shell could add variables of its own. B stands before A to show
    // that the given order is kept.
    auto run = command("/usr/bin/env");
    run.environment = ProcessEnvironment({"B=two words", "A=1", "EMPTY="});
    start(run);
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(record.everything(), "B=two words\nA=1\nEMPTY=\n");
}

TEST_F(RunningProcessTest, RunsInItsWorkingDirectoryWithNothingOnStandardInput) {
    // cat copies standard input until it ends, so "end" can follow the path directly only if the
    // input is empty and already at its end.
    start(script("pwd; cat; echo end\n"));
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(record.everything(), folder.path().string() + "\nend\n");
}

TEST_F(RunningProcessTest, StandardOutputAndErrorArriveInOrderOnTheOwnersExecutor) {
    start(script("echo one; echo two >&2; echo three\n"));
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(record.everything(), "one\ntwo\nthree\n");
    EXPECT_TRUE(record.handlersRanOnOwner);
}

TEST_F(RunningProcessTest, EveryByteArrivesWhenTheProcessWritesALotAndExitsAtOnce) {
    // 300000 bytes are more than a Linux pipe holds by default (64 KiB), and the last of them can
    // still sit in the pipe when the writer has gone. They must be read before the exit is
    // reported.
    start(script("head -c 300000 /dev/zero | tr '\\0' x\n"));
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(record.everything(), std::string(300000, 'x'));
}

// Each case sets either exitCode or signal and leaves the other empty, as a process ends in one
// way only.
struct ExitCase {
    const char* name;
    const char* body;
    std::optional<int> exitCode;
    std::optional<int> signal;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ExitCase; without it a failure would print the raw bytes.
void PrintTo(const ExitCase& value, std::ostream* out) { *out << value.name; }


// Adds only the parameter interface, because the fixture already derives from Test and
// TestWithParam would bring in a second Test base.
class RunningProcessExitTest : public RunningProcessTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(RunningProcessExitTest, ReportsHowTheProcessEnded) {
    start(script(GetParam().body));
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(record.exit->exitCode, GetParam().exitCode);
    EXPECT_EQ(record.exit->signal, GetParam().signal);
    // An empty exitCode compares unequal to 0, so the killed process is expected not to have
    // succeeded.
    EXPECT_EQ(record.exit->succeeded(), GetParam().exitCode == 0);
}

INSTANTIATE_TEST_SUITE_P(Endings, RunningProcessExitTest,
                         ::testing::Values(ExitCase{"ExitsWithZero", "exit 0\n", 0, std::nullopt},
                                           ExitCase{"ExitsWithThree", "exit 3\n", 3, std::nullopt},
                                           ExitCase{"IsKilled", "kill -KILL $$\n", std::nullopt, SIGKILL}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunningProcessTest, RunsInASessionAndProcessGroupOfItsOwn) {
    // exec keeps the shell's pid, and the long sleep keeps the process alive while its group and
    // session are looked up.
    start(script("echo ready; exec sleep 100\n"));
    ASSERT_TRUE(waitForOutput("ready"));
    EXPECT_EQ(::getpgid(process->pid()), process->pid());
    EXPECT_EQ(::getsid(process->pid()), process->pid());
}

TEST_F(RunningProcessTest, StartsWithEverySignalAtItsDefaultAndNoneBlocked) {
    // Ignored signals and the signal mask survive exec, so the test ignores SIGTERM and blocks
    // SIGUSR1 in itself first. A launch that resets neither would pass both on to grep, which
    // prints its own status.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGTERM, &ignore, &previous);
    sigset_t blocked;
    sigset_t before;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &before);
    start(command("/bin/grep", {"-E", "^Sig(Ign|Blk)", "/proc/self/status"}));
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::sigaction(SIGTERM, &previous, nullptr);

    // Both settings are restored before this line because a failed ASSERT leaves the test at once,
    // and later tests would inherit them.
    ASSERT_TRUE(waitForExit());
    // Masks of signals 1 to 31; glibc keeps its own two real-time signals above them.
    const auto standardSignals = [&](const std::string& field) {
        const auto at = record.everything().find(field + ":\t");
        // Skips the colon and tab and reads 16 hex digits. Signal n is bit n-1, so an ignored
        // SIGTERM (15) would show as 0x4000. A field that is not found gives all ones, which fails
        // the check instead of passing as zero.
        return at == std::string::npos ? ~0ULL : std::stoull(record.everything().substr(at + field.size() + 2, 16), nullptr, 16) & 0x7fffffffULL;
    };
    EXPECT_EQ(standardSignals("SigBlk"), 0U) << record.everything();
    EXPECT_EQ(standardSignals("SigIgn"), 0U) << record.everything();
}

TEST_F(RunningProcessTest, InheritsNoDescriptorOfOurs) {
    // F_DUPFD returns the lowest free descriptor from 50 up, without the close-on-exec flag, so
    // exec alone would not close it. The high number stands out in the listing.
    const int leaked = ::fcntl(::open("/dev/null", O_RDONLY), F_DUPFD, 50);
    ASSERT_GE(leaked, 50);
    start(command("/bin/ls", {"/proc/self/fd"}));
    ASSERT_TRUE(waitForExit());
    ::close(leaked);
    EXPECT_EQ(record.everything().find(std::to_string(leaked)), std::string::npos) << record.everything();
}

TEST_F(RunningProcessTest, HandsBackWhatTheProcessWroteToItsReportPipe) {
    // Descriptor 3 is the process's end of the report pipe. What goes there comes back with the
    // exit and stays out of the ordinary output.
    auto run = script("echo '{ \"child-pid\": 1 }' >&3; echo said\n");
    run.reportPipe = true;
    start(run);
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(record.exit->report, "{ \"child-pid\": 1 }\n");
    EXPECT_EQ(record.everything(), "said\n");
}

TEST_F(RunningProcessTest, AChildThatKeepsThePipeOpenDoesNotHoldBackTheExit) {
    // The background sleep inherits standard output, so that pipe does not reach its end for 100
    // seconds. The exit must follow from the end of the process itself.
    start(script("sleep 100 & echo $!; exit 4\n"));
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(record.exit->exitCode, 4);
    // The sleeper outlives the script, so the test ends it by the pid the script printed.
    const pid_t sleeper = std::stoi(record.everything());
    ::kill(sleeper, SIGKILL);
}

TEST_F(RunningProcessTest, StopSendsSigtermToEveryProcessOfTheGroup) {
    start(script("sleep 100 & echo $!; wait\n"));
    // Waiting for the line feed ensures the whole pid has arrived before it is parsed.
    ASSERT_TRUE(waitForOutput("\n"));
    const pid_t sleeper = std::stoi(record.output);

    process->stop();
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(record.exit->signal, SIGTERM);
    EXPECT_TRUE(waitUntilGone(sleeper));
}

TEST_F(RunningProcessTest, StopSendsSigkillFiveSecondsLaterToAProcessThatIgnoresSigterm) {
    // The shell runs its trap once the current sleep has ended, then goes on looping, so SIGTERM
    // is seen to arrive without ending it.
    start(script("trap 'echo terminate-ignored' TERM\necho ready\nwhile :; do sleep 1; done\n"));
    ASSERT_TRUE(waitForOutput("ready"));

    process->stop();
    ASSERT_TRUE(waitForOutput("terminate-ignored")); // it had SIGTERM and lives on
    main.advance(RunningProcess::kStopGraceSeconds - 0.1);
    EXPECT_FALSE(record.exit);
    // Signal 0 delivers nothing and only asks whether the pid still exists.
    EXPECT_EQ(::kill(process->pid(), 0), 0);

    main.advance(0.1);
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(record.exit->signal, SIGKILL);
}

TEST_F(RunningProcessTest, StopAfterTheExitSendsNothingAndSetsNoTimer) {
    start(script("exit 0\n"));
    ASSERT_TRUE(waitForExit());
    process->stop();
    // A SIGKILL left on a timer could later reach an unrelated process, since the system may reuse
    // a reaped pid.
    EXPECT_EQ(main.pendingCount(), 0U);
    EXPECT_TRUE(process->hasExited());
}

TEST_F(RunningProcessTest, DestroyingARunningProcessKillsAndReapsItAndCallsNoHandler) {
    start(script("echo ready; exec sleep 100\n"));
    ASSERT_TRUE(waitForOutput("ready"));
    const pid_t pid = process->pid();
    process.reset();
    // Runs whatever was still queued when the process was destroyed; none of it may reach the exit
    // handler.
    main.runUntilIdle();

    EXPECT_FALSE(record.exit);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1); // reaped already: no zombie left
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(RunningProcessTest, AHandlerMayDestroyTheProcessThatCalledIt) {
    process = RunningProcess::launch(script("echo bye\n"), main,
                                     {nullptr, [&](const ProcessExit& exit) {
                                          // Copied before the reset, because the reference may not
                                          // outlive the process; nothing in the handler touches
                                          // either afterwards.
                                          record.exit = exit;
                                          process.reset();
                                      }});
    ASSERT_TRUE(waitForExit());
    EXPECT_FALSE(process);
}

TEST_F(RunningProcessTest, AProgramThatCannotStartFailsWithTheSystemsReason) {
    try {
        start(command(folder / "missing-program"));
        FAIL() << "a missing program started";
    } catch (const PlatformError& error) {
        // The program is missing only when exec is tried, yet launch itself must throw, with the
        // system's error code and the path in the message.
        EXPECT_EQ(error.info().code, ENOENT);
        EXPECT_NE(std::string(error.what()).find("missing-program"), std::string::npos) << error.what();
    }
    auto inMissingFolder = command("/bin/true");
    inMissingFolder.workingDirectory = folder / "missing-folder";
    EXPECT_THROW(start(inMissingFolder), PlatformError);
}

TEST_F(RunningProcessTest, AFloodOfOutputKeepsOnlyItsTailWhileTheOwnerIsBusy) {
    auto handlers = recordingHandlers(record, main);
    handlers.outputTailBytes = 300;
    std::size_t largestChunk = 0;
    // The capture copies the original handler before the assignment replaces it, so the wrapper
    // calls that one and not itself. Inside the lambda, record is this copy and hides the
    // fixture's member.
    handlers.onOutput = [&, record = handlers.onOutput](std::string_view chunk) {
        largestChunk = std::max(largestChunk, chunk.size());
        record(chunk);
    };
    // 64 MiB without a line feed, then two lines; the owner runs nothing meanwhile.
    process = RunningProcess::launch(
        script("head -c 67108864 /dev/zero | tr '\\0' x; printf '\\nalmost\\nthe end\\n'; sleep 100\n"), main,
        std::move(handlers));
    // Waits up to 20 seconds for the first queued delivery, then samples the queue for about one
    // second without running it. Output that comes meanwhile must join the waiting delivery rather
    // than queue another.
    for (int waited = 0; main.pendingCount() == 0 && waited < 20000; ++waited) ::usleep(1000);
    std::size_t mostPending = 0;
    for (int i = 0; i < 200; ++i) {
        mostPending = std::max(mostPending, main.pendingCount());
        ::usleep(5000);
    }
    EXPECT_LE(mostPending, 1U);
    ASSERT_TRUE(waitForOutput("the end"));
    process->stop();
    ASSERT_TRUE(waitForExit());
    EXPECT_LE(largestChunk, 2U * 300U + 1U); // a line and the unended piece
    EXPECT_TRUE(record.output.ends_with("the end\n")) << record.output.substr(record.output.size() - 40);
}

// The child a report names: "child <pid>" on a line of its own.
std::optional<pid_t> namedChild(std::string_view report) {
    const auto at = report.find("child ");
    // Without the line feed the pid may be cut short: "child 41" could be the start of "child
    // 417". Once the line has ended, the number starts 6 bytes on and stoi stops at the line feed.
    if (at == std::string_view::npos || report.find('\n', at) == std::string_view::npos) return std::nullopt;
    return static_cast<pid_t>(std::stoi(std::string(report.substr(at + 6))));
}

// Gone, or a zombie its new parent has not reaped yet.
bool hasEnded(pid_t pid) {
    const std::string text = readProcessFile(pid, "stat");
    // The name in parentheses may itself contain ")" or spaces, so the last ")" is the one that
    // counts. In "417 (sh) Z 1" it is at 7 and the state at 9. Text without one counts as gone.
    const auto close = text.rfind(')');
    return close == std::string::npos || text.substr(close + 2, 1) == "Z";
}

TEST_F(RunningProcessTest, AStopKeepsItsSigkillDueUntilTheChildTheReportNamesHasEnded) {
    // The child names itself before its "ready": a stop made on output that
    // follows the report must find the named child watched already.
    auto run = script("sh -c 'trap \"\" TERM; echo \"child $$\" >&3; echo ready; while :; do sleep 1; done' &\n"
                      "wait\n");
    run.reportPipe = true;
    auto handlers = recordingHandlers(record, main);
    handlers.reportedChild = &namedChild;
    process = RunningProcess::launch(run, main, std::move(handlers));
    ASSERT_TRUE(waitForOutput("ready"));

    process->stop();
    // The process itself ends at SIGTERM; the child it named ignores it, so the exit waits.
    ASSERT_TRUE(waitUntilGone(process->pid()));
    EXPECT_FALSE(main.runUntil([&] { return record.exit.has_value(); }, 1.0));
    main.advance(RunningProcess::kStopGraceSeconds - 0.1);
    EXPECT_FALSE(record.exit);
    main.advance(0.1);
    ASSERT_TRUE(waitForExit());
    // The signal is that of the launched shell, which SIGTERM ended at once; only the named child
    // needed the SIGKILL.
    EXPECT_EQ(record.exit->signal, SIGTERM);
    const auto child = namedChild(record.exit->report);
    ASSERT_TRUE(child);
    EXPECT_TRUE(hasEnded(*child)) << "the exit came before the named child had ended";
    if (!hasEnded(*child)) ::kill(*child, SIGKILL);
}

TEST_F(RunningProcessTest, RefusesWhatCannotBePassedExactly) {
    EXPECT_THROW(start(command("true")), std::invalid_argument);
    // The length is given because a plain literal would end at the null byte. Program arguments
    // are null-terminated, so the process would see just "cut".
    EXPECT_THROW(start(command("/bin/echo", {std::string("cut\0short", 9)})), std::invalid_argument);
    auto relativeFolder = command("/bin/true");
    relativeFolder.workingDirectory = "somewhere";
    EXPECT_THROW(start(relativeFolder), std::invalid_argument);
}

} // namespace
