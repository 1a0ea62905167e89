// The whole program as the user starts it: the time from the start to a tray
// item that records, then its CPU and memory while it records a still screen
// on a private 1920x1080 display. Compare with engine_bench's "still" row,
// the capture engine alone.
//
//   app_start_bench [seconds of still recording, default 20] [starts, default 5]

#include "BenchArguments.hpp"
#include "ProcessMemory.hpp"
#include "zelvornic/ProgramSession.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

using namespace zelvor::testing;
using Clock = std::chrono::steady_clock;

namespace {

// User and system CPU seconds of the process so far.
double cpuSeconds(pid_t pid) {
    // The second field is the program's name in parentheses, which may itself hold spaces or ')',
    // so the fields are counted from the last ')'. The file of a process that is gone reads as
    // empty, and the result is 0.
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double user = 0, system = 0;
    // The text after ") " starts at field 3, the state: "42 (a b) S 1" leaves "S 1". Fields 14 and
    // 15 are the user and system time.
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) user = std::atof(field.c_str());
        if (index == 15) {
            system = std::atof(field.c_str());
            break;
        }
    }
    // Both times are in clock ticks: 250 user and 50 system ticks at 100 ticks a second make 3.0
    // s.
    return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Seconds from the start to each event; a recording time of 0 marks a start that failed.
struct Start {
    double trayItem = 0;
    double recording = 0;
};

Start timeOneStart(ProgramSession& session) {
    // The settings are written before the clock starts, so that the program finds them at launch
    // and their writing is not timed.
    session.writeDefaults(R"({"recordingEnabled": true, "rewindPracticeSeen": true})");
    const auto begun = Clock::now();
    session.start();
    Start start;
    if (!session.waitForLog("Launched; the tray item is in the tray", 60)) return {};
    start.trayItem = secondsSince(begun);
    // Drops the tray time as well, so callers need to test just `recording`.
    if (!session.waitForLog("event=first_frame", 60)) return {};
    start.recording = secondsSince(begun);
    return start;
}

// Sorts its own copy, so the caller's order stays. An even count gives the upper of the two middle
// values: 1, 2, 3, 4 gives 3.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const zelvor::bench::BenchArguments arguments(argc, argv, "[still-seconds [starts]]");
    arguments.atMost(2);
    const double stillSeconds = arguments.positiveNumber(1, 20);
    const int starts = static_cast<int>(arguments.positiveCount(2, 5));

    std::vector<double> trayTimes, recordingTimes;
    // At least one start is certain here, so the vectors are not empty when their minimum and
    // maximum are dereferenced below.
    for (int i = 0; i < starts; ++i) {
        ProgramSession session;
        const Start start = timeOneStart(session);
        if (start.recording == 0) {
            std::fprintf(stderr, "start %d did not reach a recording tray item:\n%s\n", i, session.log().c_str());
            return 1;
        }
        trayTimes.push_back(start.trayItem);
        recordingTimes.push_back(start.recording);
        // The program is told to end and waited for before the next start is timed, so that two
        // runs do not compete.
        session.signal(SIGTERM);
        session.waitForExit(30);
    }
    std::printf("start to tray item, %d starts: median %.3f s (min %.3f, max %.3f)\n", starts, median(trayTimes),
                *std::min_element(trayTimes.begin(), trayTimes.end()),
                *std::max_element(trayTimes.begin(), trayTimes.end()));
    std::printf("start to a recording tray item (first frame): median %.3f s (min %.3f, max %.3f)\n",
                median(recordingTimes), *std::min_element(recordingTimes.begin(), recordingTimes.end()),
                *std::max_element(recordingTimes.begin(), recordingTimes.end()));

    ProgramSession session;
    if (timeOneStart(session).recording == 0) return 1;
    const pid_t pid = *session.programPid();
    // Past the start's own work: the first second's frames and the tray's drawing.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double cpuBefore = cpuSeconds(pid);
    const auto before = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(stillSeconds));
    // Divides by the time that really passed, since a sleep can overrun: 1.2 CPU seconds over 20.0
    // s print as 0.060.
    const double cpu = (cpuSeconds(pid) - cpuBefore) / secondsSince(before);
    // Read before the SIGTERM below, while the program still runs.
    const zelvor::bench::MemoryBreakdown memory = zelvor::bench::readMemoryBreakdown(pid);
    std::printf("recording a still screen for %.0f s: CPU %.3f s/s, resident %.1f MiB (own %.1f MiB, libraries "
                "clean %.1f MiB), %d threads\n",
                stillSeconds, cpu, memory.totalMiB(), memory.ownMiB(), memory.libraryCleanMiB, memory.threads);
    std::printf("the capture engine alone: engine_bench's \"still\" row (engine_bench %.0f)\n", stillSeconds);
    session.signal(SIGTERM);
    session.waitForExit(30);
    return 0;
}
