/*
 * Runs small scripts under the real bubblewrap and checks what they can reach, what passes through
 * unchanged and how their end is reported. Several tests run the same probe twice, first bare and
 * then through BubblewrapSandbox::wrap, so that a refusal inside can be put down to the sandbox
 * and not to a probe that never worked. Output and exit arrive through handlers on a ManualQueue,
 * which the test itself runs until the awaited state is there. Two tests check the wrapped command
 * or the list of hidden places without starting a process.
 */
#include "ZelvorPlatform/Process/BubblewrapSandbox.hpp"

#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "Support/ProcessTestSupport.hpp"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>

using namespace zelvor;
using namespace zelvor::testing;
namespace fs = std::filesystem;

namespace {

class BubblewrapSandboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test bodies from running, so a machine without usable
        // namespaces reports skips and not failures.
        if (const auto refusal = bubblewrapNamespaceRefusal(); !refusal.empty())
            GTEST_SKIP() << "bubblewrap cannot create namespaces on this machine: " << refusal;
    }

    ProcessCommand script(const std::string& body, std::vector<std::string> arguments = {},
                          const std::string& interpreter = "/bin/sh") {
        // The counter gives each script its own file, so one test can write several. The
        // environment is handed over here, so a test sets its variables before it calls script.
        const auto path = writeScript(folder / ("engine-" + std::to_string(++scripts)), body, interpreter);
        return {path, std::move(arguments), environment, folder.path(), false};
    }
    ProcessRecord run(const ProcessCommand& command) {
        // Declared before the process because the handlers write into it: locals are destroyed in
        // reverse order, so the record is still there when the process goes.
        ProcessRecord record;
        auto process = RunningProcess::launch(command, main, recordingHandlers(record, main));
        EXPECT_TRUE(main.runUntil([&] { return record.exit.has_value(); }));
        return record;
    }

    ManualQueue main;
    TemporaryDirectory folder;
    ProcessEnvironment environment{{"PATH=/usr/bin:/bin"}};
    BubblewrapSandbox sandbox;
    int scripts = 0;
};

TEST_F(BubblewrapSandboxTest, TheCommandInsideCannotReachTheNetworkThatIsReachableOutside) {
    const auto listener = ListeningSocket::tcpOnLoopback();
    const auto probe = script("if exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(listener.port()) +
                                  "; then echo reached; else echo unreachable; fi\n",
                              {}, "/bin/bash");

    EXPECT_EQ(run(probe).everything(), "reached\n");
    const std::string sandboxed = run(sandbox.wrap(probe)).everything(); // bash's complaint, then the verdict
    EXPECT_TRUE(sandboxed.ends_with("\nunreachable\n")) << sandboxed;
}

TEST_F(BubblewrapSandboxTest, TheSessionsSocketsAreOutOfReach) {
    const auto runtime = folder / "runtime";
    const auto bus = ListeningSocket::unixAt(runtime / "bus");
    writeFile(runtime / "keyring-secret", "secret");
    const auto agent = ListeningSocket::unixAt(folder / "ssh-agent" / "agent.1");
    const auto otherBus = ListeningSocket::unixAt(folder / "dbus" / "session");
    environment.set("XDG_RUNTIME_DIR", runtime.string());
    environment.set("SSH_AUTH_SOCK", (folder / "ssh-agent" / "agent.1").string());
    environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder / "dbus" / "session").string() + ",guid=0a");
    const auto probe = script("ls -A \"$XDG_RUNTIME_DIR\"\n"
                              "for s in \"$SSH_AUTH_SOCK\" \"${DBUS_SESSION_BUS_ADDRESS#unix:path=}\"; do\n"
                              "  s=${s%,guid=*}; test -S \"$s\" && echo \"socket ${s##*/}\"\n"
                              "done\necho done\n");

    EXPECT_EQ(run(probe).everything(), "bus\nkeyring-secret\nsocket agent.1\nsocket session\ndone\n");
    // Not even the plain file keyring-secret is listed, so the whole runtime directory is covered
    // and not just its sockets. It still exists, as ls would otherwise have complained in the
    // output.
    EXPECT_EQ(run(sandbox.wrap(probe)).everything(), "done\n");
}

TEST_F(BubblewrapSandboxTest, TheFileSystemIsAsTheUserHasItAndTheArgumentsArriveUnchanged) {
    writeFile(folder / "input.txt", "from outside\n");
    // The relative input.txt is found only if the working directory is kept. The arguments hold a
    // space, a newline and an empty string, which would be split or lost if a shell parsed them
    // again; printf repeats its format for each argument.
    const auto record = run(sandbox.wrap(
        script("cat input.txt; printf '[%s]\\n' \"$@\"; echo written > \"$1\"\n",
               {(folder / "written.txt").string(), "--intent=two words\nand a line", ""})));

    EXPECT_EQ(record.everything(),
              "from outside\n[" + (folder / "written.txt").string() + "]\n[--intent=two words\nand a line]\n[]\n");
    EXPECT_EQ(readFile(folder / "written.txt"), "written\n");
}

TEST_F(BubblewrapSandboxTest, TheCommandsOwnExitStatusComesThrough) {
    const auto record = run(sandbox.wrap(script("echo failing; exit 5\n")));
    EXPECT_EQ(record.exit->exitCode, 5);
    EXPECT_TRUE(BubblewrapSandbox::commandRan(*record.exit));
    EXPECT_EQ(record.everything(), "failing\n");
}

TEST_F(BubblewrapSandboxTest, ACommandTheSandboxCouldNotStartIsToldApartFromItsOwnFailure) {
    auto missing = script("exit 0\n");
    // The script exists but the program to run does not, so bwrap starts and then fails to execute
    // it. An exit code other than 0 could equally be the command's own; commandRan tells the two
    // apart.
    missing.executable = folder / "no-such-interpreter";
    const auto record = run(sandbox.wrap(missing));
    EXPECT_NE(record.exit->exitCode, 0);
    EXPECT_FALSE(BubblewrapSandbox::commandRan(*record.exit));
    EXPECT_NE(record.everything().find("bwrap"), std::string::npos) << record.everything();
}

TEST_F(BubblewrapSandboxTest, ABwrapThatCannotMakeNamespacesNeverRunsTheCommand) {
    const auto refusing = writeScript(folder / "refusing-bwrap",
                                      "echo 'bwrap: No permissions to create a new namespace' >&2; exit 1\n");
    // The script would leave ran.txt in its working directory, the test's folder. Its absence
    // shows that there is no fallback to running the command without the sandbox.
    const auto record = run(BubblewrapSandbox(refusing).wrap(script("echo ran > ran.txt\n")));
    EXPECT_FALSE(BubblewrapSandbox::commandRan(*record.exit));
    EXPECT_FALSE(fs::exists(folder / "ran.txt"));
}

TEST_F(BubblewrapSandboxTest, AMissingBwrapFailsToStartInsteadOfRunningTheCommandBare) {
    try {
        ProcessRecord record;
        auto process = RunningProcess::launch(BubblewrapSandbox(folder / "bwrap").wrap(script("echo ran > ran.txt\n")),
                                              main, recordingHandlers(record, main));
        FAIL() << "a missing bwrap started";
    } catch (const PlatformError& error) {
        // Here launch itself throws, so no exit is ever recorded, unlike the case of a bwrap that
        // starts and then refuses.
        EXPECT_EQ(error.info().code, ENOENT);
    }
    EXPECT_FALSE(fs::exists(folder / "ran.txt"));
}

// The processes anywhere on the machine whose command line holds `marker`.
std::vector<pid_t> processesMarked(const std::string& marker) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Process directories in /proc are named by number; the other entries are skipped before
        // stoi would throw on them.
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        const std::string line = readProcessFile(std::stoi(name), "cmdline");
        if (line.find(marker) != std::string::npos) found.push_back(std::stoi(name));
    }
    return found;
}

TEST_F(BubblewrapSandboxTest, StoppingTheSandboxEndsEverythingInItEvenWhatIgnoresSigtermOrLeftTheSession) {
    // The folder's path appears in command lines of its own, such as that of the shell running the
    // script. The prefix marked- keeps those from matching.
    const std::string marker = "marked-" + folder.path().filename().string();
    // The marker is the argument after the sh -c text, which becomes $0 and so shows in the
    // command line. The first loop ignores SIGTERM, and the second is in a session of its own,
    // where a signal to the original process group would miss it.
    const auto engine = script("sh -c 'trap \"\" TERM; while :; do sleep 1; done' " + marker + "-deaf &\n"
                               "setsid sh -c 'while :; do sleep 1; done' " + marker + "-away &\n"
                               "echo ready; exec sleep 100\n");
    ProcessRecord record;
    auto handlers = recordingHandlers(record, main);
    handlers.reportedChild = &BubblewrapSandbox::sandboxInit;
    auto process = RunningProcess::launch(sandbox.wrap(engine), main, std::move(handlers));
    ASSERT_TRUE(main.runUntil([&] { return record.output.find("ready") != std::string::npos; }));
    // The script may print ready before its background shells have started, so both must be seen
    // before the stop.
    ASSERT_TRUE(main.runUntil([&] { return processesMarked(marker).size() == 2; }));

    process->stop();
    ASSERT_TRUE(main.runUntil([&] { return record.exit.has_value(); }));
    // When the exit arrives the namespace is gone already.
    const auto left = processesMarked(marker);
    // The survivors were listed first, so killing them does not hide the failure; it only keeps
    // endless loops from outliving the test.
    for (const pid_t pid : left) ::kill(pid, SIGKILL);
    EXPECT_TRUE(left.empty()) << left.size() << " processes outlived the sandbox";
    // False although the command had printed ready: it was stopped and never delivered an exit
    // status of its own.
    EXPECT_FALSE(BubblewrapSandbox::commandRan(*record.exit));
}

TEST_F(BubblewrapSandboxTest, TheCommandInsideCanNeitherSeeNorSignalProcessesOutside) {
    const std::string us = std::to_string(::getpid());
    // kill -0 sends nothing and only asks whether the process exists and may be signalled.
    const auto probe = script("if kill -0 " + us + " 2>/dev/null; then echo signalled; fi\n"
                              "if test -e /proc/" + us + "; then echo seen; fi\n");
    EXPECT_EQ(run(probe).everything(), "signalled\nseen\n");
    EXPECT_EQ(run(sandbox.wrap(probe)).everything(), "");
}

TEST_F(BubblewrapSandboxTest, TheCommandInsideCannotReachAUnixSocketOutsideButMayMakeASocketPair) {
    const auto listening = folder / "listener" / "socket";
    const auto listener = ListeningSocket::unixAt(listening);
    // This socket is in none of the session's variables, so its path is not hidden and a missing
    // file would give ENOENT. The expected EPERM shows that the call itself is refused, while a
    // socket pair and the creation of an inet socket still work.
    const auto probe = script("import socket, sys\n"
                              "try:\n"
                              "    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
                              "    s.connect(sys.argv[1])\n"
                              "    print('reached')\n"
                              "except OSError as error:\n"
                              "    print('refused', error.errno)\n"
                              "a, b = socket.socketpair()\n"
                              "a.send(b'pair')\n"
                              "print(b.recv(4).decode())\n"
                              "socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                              "print('inet')\n",
                              {listening.string()}, "/usr/bin/python3");

    EXPECT_EQ(run(probe).everything(), "reached\npair\ninet\n");
    EXPECT_EQ(run(sandbox.wrap(probe)).everything(), "refused " + std::to_string(EPERM) + "\npair\ninet\n");
}

TEST_F(BubblewrapSandboxTest, HidesOnlyWhatIsNotHiddenAlready) {
    const auto runtime = folder / "runtime";
    const auto inRuntime = ListeningSocket::unixAt(runtime / "ssh");
    const auto outside = ListeningSocket::unixAt(folder / "bus socket");
    // The bus address is a list separated by semicolons. Its abstract entry has no file to hide
    // and its relative path is passed over; in the middle one %20 becomes a space and ,guid=1 is
    // dropped, which leaves the path of the socket made above.
    ProcessEnvironment session({"XDG_RUNTIME_DIR=" + runtime.string(), "SSH_AUTH_SOCK=" + (runtime / "ssh").string(),
                                "DBUS_SESSION_BUS_ADDRESS=unix:abstract=/tmp/dbus-x;unix:path=" + folder.path().string() +
                                    "/bus%20socket,guid=1;unix:path=relative"});
    const auto hidden = BubblewrapSandbox::hiddenPlaces(session);

    EXPECT_EQ(hidden.directories.front(), runtime);
    EXPECT_EQ(std::count(hidden.directories.begin(), hidden.directories.end(), fs::path("/tmp/.X11-unix")),
              fs::is_directory("/tmp/.X11-unix") ? 1 : 0);
    // The agent's socket is missing from the list because it lies in the runtime directory, which
    // is hidden as a whole.
    EXPECT_EQ(hidden.files, std::vector<fs::path>{folder / "bus socket"});
}

TEST_F(BubblewrapSandboxTest, WrapsTheCommandWithItsEnvironmentAndFolderAndArgumentsUnchanged) {
    const ProcessCommand inner{"/usr/bin/python3", {"script.py", "--intent=a b"}, environment, folder.path(), false};
    const auto wrapped = sandbox.wrap(inner);

    EXPECT_EQ(wrapped.executable, fs::path("/usr/bin/bwrap"));
    EXPECT_EQ(wrapped.environment, environment);
    EXPECT_EQ(wrapped.workingDirectory, folder.path());
    EXPECT_TRUE(wrapped.reportPipe);
    EXPECT_FALSE(wrapped.descriptorData.empty()); // the filter
    // The first -- ends bwrap's own options. Splitting there means an option is looked for only
    // among bwrap's, so an argument of the command cannot satisfy the check.
    const auto separator = std::find(wrapped.arguments.begin(), wrapped.arguments.end(), "--");
    ASSERT_NE(separator, wrapped.arguments.end());
    EXPECT_EQ(std::vector<std::string>(std::next(separator), wrapped.arguments.end()),
              (std::vector<std::string>{"/usr/bin/python3", "script.py", "--intent=a b"}));
    const std::vector<std::string> options(wrapped.arguments.begin(), separator);
    for (const char* option : {"--die-with-parent", "--unshare-net", "--unshare-pid", "--seccomp"})
        EXPECT_NE(std::find(options.begin(), options.end(), option), options.end()) << option;
}

} // namespace
