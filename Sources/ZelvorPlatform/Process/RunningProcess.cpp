#include "ZelvorPlatform/Process/RunningProcess.hpp"

#include "ZelvorPlatform/Async/WakeSignal.hpp"
#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Process/OutputTail.hpp"
#include "ZelvorPlatform/System/WatcherPoll.hpp"

#include <array>
#include <atomic>
#include <sys/mman.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zelvor {

struct RunningProcess::State {
    ExecutorRef owner;
    Handlers handlers;
    pid_t pid = -1;
    UniqueFd pidfd;
    // Read ends, non-blocking; the report pipe may be absent.
    UniqueFd output;
    UniqueFd report;
    WakeSignal stopReader;
    // Set while a chunk is posted to the owner and not yet handled.
    std::atomic<bool> chunkInFlight{false};
    // Taken from the handlers at launch; the reader thread's alone.
    std::function<std::optional<pid_t>(std::string_view)> reportedChild;

    // Owner's executor only.
    bool reaped = false;
    bool stopRequested = false;
    TimerHandle killTimer;

    // Reaps the exited child (it is a zombie by now, so this does not block)
    // and delivers its exit.
    void finish(std::string remainingOutput, std::string reportText);
    ProcessExit reap();
    void signalGroup(int signal) const;
};

namespace {

// A pipe whose both ends are close-on-exec and above the standard
// descriptors and the report and data descriptors, so the child's dup2 calls
// never meet them; the read end does not block.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

UniqueFd above(UniqueFd fd, int minimum) {
    if (fd.get() >= minimum) return fd;
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, minimum);
    if (moved < 0) throw posixError(errno, "Could not set up the output pipe");
    return UniqueFd(moved);
}

Pipe makePipe() {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) throw posixError(errno, "Could not create the output pipe");
    Pipe pipe{above(UniqueFd(fds[0]), ProcessCommand::kDataDescriptor + 1),
              above(UniqueFd(fds[1]), ProcessCommand::kDataDescriptor + 1)};
    ::fcntl(pipe.read.get(), F_SETFL, ::fcntl(pipe.read.get(), F_GETFL) | O_NONBLOCK);
    return pipe;
}

void refuseNul(const std::string& text, const char* what) {
    if (hasNulByte(text)) throw std::invalid_argument(std::string(what) + " holds a NUL byte");
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// posix_spawn's attributes and file actions, released on every path.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawnattr_init(&attributes_);
        posix_spawn_file_actions_init(&actions_);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // A session of its own (which makes a process group of its own), no
    // blocked signal, every signal at its default (we may ignore SIGPIPE).
    void ownSessionWithDefaultSignals() {
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setsigdefault(&attributes_, &all);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }

    void descriptors(const std::filesystem::path& workingDirectory, int outputWrite, int reportWrite, int data) {
        posix_spawn_file_actions_addchdir_np(&actions_, workingDirectory.c_str());
        posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions_, outputWrite, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions_, outputWrite, STDERR_FILENO);
        int firstClosed = STDERR_FILENO + 1;
        if (reportWrite >= 0) {
            posix_spawn_file_actions_adddup2(&actions_, reportWrite, ProcessCommand::kReportDescriptor);
            firstClosed = ProcessCommand::kReportDescriptor + 1;
        }
        if (data >= 0) {
            posix_spawn_file_actions_adddup2(&actions_, data, ProcessCommand::kDataDescriptor);
            firstClosed = ProcessCommand::kDataDescriptor + 1;
        }
        // Nothing else of ours reaches the child: not the X connection, not a bus socket.
        posix_spawn_file_actions_addclosefrom_np(&actions_, firstClosed);
    }

    const posix_spawnattr_t* attributes() const { return &attributes_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }

private:
    posix_spawnattr_t attributes_;
    posix_spawn_file_actions_t actions_;
};

void validate(const ProcessCommand& command) {
    if (!command.executable.is_absolute())
        throw std::invalid_argument("The program to run must be given by an absolute path: " +
                                    command.executable.string());
    if (!command.workingDirectory.is_absolute())
        throw std::invalid_argument("The working directory must be an absolute path: " +
                                    command.workingDirectory.string());
    refuseNul(command.executable.string(), "The program's path");
    refuseNul(command.workingDirectory.string(), "The working directory");
    for (const auto& argument : command.arguments) refuseNul(argument, "An argument");
    for (const auto& entry : command.environment.entries()) refuseNul(entry, "An environment entry");
}

// An unnamed file holding the bytes, read from its start.
UniqueFd dataFile(const std::string& bytes) {
    const int fd = ::memfd_create("process-data", MFD_CLOEXEC);
    if (fd < 0) throw posixError(errno, "Could not hold the data for the started process");
    UniqueFd file = above(UniqueFd(fd), ProcessCommand::kDataDescriptor + 1);
    writeAll(file.get(), bytes);
    if (::lseek(file.get(), 0, SEEK_SET) != 0) throw posixError(errno, "Could not rewind the data for the started process");
    return file;
}

pid_t spawn(const ProcessCommand& command, int outputWrite, int reportWrite) {
    UniqueFd data;
    if (!command.descriptorData.empty()) data = dataFile(command.descriptorData);
    SpawnSetup setup;
    setup.ownSessionWithDefaultSignals();
    setup.descriptors(command.workingDirectory, outputWrite, reportWrite, data ? data.get() : -1);
    std::vector<std::string> argv{command.executable.string()};
    argv.insert(argv.end(), command.arguments.begin(), command.arguments.end());
    std::vector<std::string> envp = command.environment.entries();
    auto argvPointers = pointers(argv);
    auto envpPointers = pointers(envp);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, command.executable.c_str(), setup.actions(), setup.attributes(),
                                     argvPointers.data(), envpPointers.data());
    if (failed != 0) throw posixError(failed, "Could not start " + command.executable.string());
    return pid;
}

// Reads what is in a non-blocking pipe now, up to `limit` bytes in all.
void drainInto(int fd, std::string& text, std::size_t limit) {
    std::array<char, 65536> buffer{};
    while (text.size() < limit) {
        const ssize_t count = ::read(fd, buffer.data(), std::min(buffer.size(), limit - text.size()));
        if (count > 0) {
            text.append(buffer.data(), static_cast<std::size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        return; // end of file, nothing more for now, or a failure
    }
}

void postChunk(const std::shared_ptr<RunningProcess::State>& state, std::string chunk);

// Through the system call: glibc 2.36 declares pidfd_open without C linkage for C++.
int openPidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool hasEnded(int pidfd) {
    pollfd entry{pidfd, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}

std::optional<pid_t> parentOf(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const UniqueFd stat(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!stat) return std::nullopt;
    // One read, as the kernel makes the line whole; a process that ended since
    // the open fails it (ESRCH). Not a stream: its read failure would throw
    // here, on the reader thread.
    std::array<char, 4096> buffer{};
    const ssize_t count = ::read(stat.get(), buffer.data(), buffer.size());
    if (count <= 0) return std::nullopt;
    const std::string text(buffer.data(), static_cast<std::size_t>(count));
    // pid (name) state ppid ...; the name may hold anything, so read after its last ')'.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    char state = 0;
    long parent = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &parent) != 2) return std::nullopt;
    return static_cast<pid_t>(parent);
}

// A pidfd of `child` when it is still alive and still a child of `parent`; an
// empty one when it has ended already (a pid that names someone else by now
// is never waited for).
UniqueFd childPidfd(pid_t child, pid_t parent) {
    UniqueFd fd(openPidfd(child));
    if (!fd) return fd;
    const std::optional<pid_t> itsParent = parentOf(child);
    // Alive after the look: the look was at this very process.
    if (itsParent != parent || hasEnded(fd.get())) return UniqueFd();
    return fd;
}

} // namespace

void RunningProcess::State::signalGroup(int signal) const {
    // The child leads its own process group; reaping happens on this
    // executor, so the group id cannot have been reused yet.
    ::kill(-pid, signal);
}

ProcessExit RunningProcess::State::reap() {
    siginfo_t info{};
    while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd.get()), &info, WEXITED) != 0) {
        if (errno != EINTR) break;
    }
    reaped = true;
    ProcessExit exit;
    if (info.si_code == CLD_EXITED)
        exit.exitCode = info.si_status;
    else
        exit.signal = info.si_status;
    return exit;
}

void RunningProcess::State::finish(std::string remainingOutput, std::string reportText) {
    killTimer.cancel();
    ProcessExit exit = reap();
    exit.remainingOutput = std::move(remainingOutput);
    exit.report = std::move(reportText);
    // Taken out first: the handler may destroy the process object.
    auto onExit = std::move(handlers.onExit);
    handlers.onOutput = nullptr;
    if (onExit) onExit(exit);
}

namespace {

std::weak_ptr<RunningProcess::State> weakOf(const std::shared_ptr<RunningProcess::State>& state) { return state; }

void postChunk(const std::shared_ptr<RunningProcess::State>& state, std::string chunk) {
    state->chunkInFlight = true;
    state->owner.post([weak = weakOf(state), chunk = std::move(chunk)] {
        const auto alive = weak.lock();
        if (!alive) return;
        alive->chunkInFlight = false;
        if (alive->reaped || !alive->handlers.onOutput) return;
        auto onOutput = alive->handlers.onOutput; // the handler may destroy the process object
        onOutput(chunk);
    });
}

// What the reader thread holds while the child runs.
struct Reading {
    bool outputOpen = true;
    bool reportOpen = false;
    bool childEnded = false;
    std::string reportText;
    std::optional<OutputTail> tail;
    UniqueFd innerPidfd;
    bool innerLooked = false;
};

// How long a tail that waits for the owner waits before it is offered again.
constexpr int kTailRetryMilliseconds = 20;

void passOutput(const std::shared_ptr<RunningProcess::State>& state, Reading& reading, std::string chunk) {
    if (!reading.tail) {
        postChunk(state, std::move(chunk));
        return;
    }
    reading.tail->append(chunk);
    if (!state->chunkInFlight) postChunk(state, reading.tail->take());
}

void lookForInnerChild(const std::shared_ptr<RunningProcess::State>& state, Reading& reading) {
    if (reading.innerLooked || !state->reportedChild) return;
    const std::optional<pid_t> child = state->reportedChild(reading.reportText);
    if (!child) return;
    reading.innerLooked = true;
    reading.innerPidfd = childPidfd(*child, state->pid);
}

void postExit(const std::shared_ptr<RunningProcess::State>& state, Reading& reading) {
    std::string remaining;
    if (reading.outputOpen) drainInto(state->output.get(), remaining, RunningProcess::kRemainingOutputLimit);
    if (state->report) drainInto(state->report.get(), reading.reportText, RunningProcess::kReportLimit);
    if (reading.tail) {
        reading.tail->append(remaining);
        remaining = reading.tail->take(); // with what never reached the owner
    }
    state->owner.post([weak = weakOf(state), remaining = std::move(remaining),
                       reportText = std::move(reading.reportText)]() mutable {
        if (const auto alive = weak.lock(); alive && !alive->reaped)
            alive->finish(std::move(remaining), std::move(reportText));
    });
}

// The reader thread: passes output on as it comes, and when the child has
// exited (and the child its report names, if any), what is left in the pipes
// with the exit. A grandchild that keeps the pipe open does not hold the exit
// back.
void readUntilExit(const std::shared_ptr<RunningProcess::State>& state) {
    Reading reading;
    reading.reportOpen = static_cast<bool>(state->report);
    if (const std::size_t bytes = state->handlers.outputTailBytes) reading.tail.emplace(bytes);
    std::array<char, 65536> buffer{};
    for (;;) {
        std::array<pollfd, 4> entries{{
            {reading.outputOpen ? state->output.get() : -1, POLLIN, 0},
            {reading.reportOpen ? state->report.get() : -1, POLLIN, 0},
            {reading.childEnded ? -1 : state->pidfd.get(), POLLIN, 0},
            {reading.innerPidfd ? reading.innerPidfd.get() : -1, POLLIN, 0},
        }};
        const bool waiting = reading.tail && reading.tail->pending();
        if (!pollUnlessStopped(entries, state->stopReader, waiting ? kTailRetryMilliseconds : -1)) return;
        // The report first: output the owner sees (and may stop the process
        // on) then never comes before the child the report named is watched.
        if (entries[1].revents != 0) {
            const std::size_t before = reading.reportText.size();
            drainInto(state->report.get(), reading.reportText, RunningProcess::kReportLimit);
            if (reading.reportText.size() == before) reading.reportOpen = false;
            lookForInnerChild(state, reading);
        }
        if (entries[0].revents != 0) {
            const ssize_t count = ::read(state->output.get(), buffer.data(), buffer.size());
            if (count > 0)
                passOutput(state, reading, std::string(buffer.data(), static_cast<std::size_t>(count)));
            else if (count == 0 || (errno != EAGAIN && errno != EINTR))
                reading.outputOpen = false;
        } else if (waiting && !state->chunkInFlight) {
            postChunk(state, reading.tail->take());
        }
        if ((entries[2].revents & POLLIN) != 0) {
            reading.childEnded = true;
            if (state->report) drainInto(state->report.get(), reading.reportText, RunningProcess::kReportLimit);
            lookForInnerChild(state, reading);
        }
        if ((entries[3].revents & POLLIN) != 0) reading.innerPidfd = UniqueFd();
        if (reading.childEnded && !reading.innerPidfd) {
            postExit(state, reading);
            return;
        }
    }
}

} // namespace

RunningProcess::RunningProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<RunningProcess> RunningProcess::launch(const ProcessCommand& command, Executor& owner,
                                                       Handlers handlers) {
    validate(command);
    Pipe output = makePipe();
    std::optional<Pipe> report;
    if (command.reportPipe) report = makePipe();

    auto state = std::make_shared<State>();
    state->owner = owner.ref();
    state->reportedChild = std::move(handlers.reportedChild);
    state->handlers = std::move(handlers);
    state->pid = spawn(command, output.write.get(), report ? report->write.get() : -1);
    // Only the child writes to the pipes now: end of file comes when it (and
    // whatever it started) is done with them.
    output.write = UniqueFd();
    if (report) report->write = UniqueFd();
    state->output = std::move(output.read);
    if (report) state->report = std::move(report->read);

    std::unique_ptr<RunningProcess> process(new RunningProcess(state));
    // From here the destructor kills and reaps the child on any failure.
    const int pidfd = openPidfd(state->pid);
    if (pidfd < 0) throw posixError(errno, "Could not watch the started process");
    state->pidfd = UniqueFd(pidfd);
    process->reader_ = std::thread([state] { readUntilExit(state); });
    return process;
}

RunningProcess::~RunningProcess() {
    state_->stopReader.raise();
    if (reader_.joinable()) reader_.join();
    state_->killTimer.cancel();
    if (state_->reaped) return;
    state_->signalGroup(SIGKILL);
    int status = 0;
    while (::waitpid(state_->pid, &status, 0) < 0 && errno == EINTR) {
    }
    state_->reaped = true;
}

pid_t RunningProcess::pid() const { return state_->pid; }

bool RunningProcess::hasExited() const { return state_->reaped; }

void RunningProcess::stop() {
    if (state_->reaped || state_->stopRequested) return;
    state_->stopRequested = true;
    state_->signalGroup(SIGTERM);
    state_->killTimer = state_->owner.after(kStopGraceSeconds, [weak = weakOf(state_)] {
        if (const auto alive = weak.lock(); alive && !alive->reaped) alive->signalGroup(SIGKILL);
    });
}

} // namespace zelvor
