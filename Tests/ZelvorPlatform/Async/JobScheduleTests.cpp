// The ordering rules both queues share, checked on the schedule itself with a
// scripted clock: what a busy real queue does with a repeating timer.
#include "ZelvorPlatform/Async/JobSchedule.hpp"

#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

using namespace zelvor;

namespace {

class ScheduleRun {
public:
    // Runs everything due at nowNs; `clock` is what the clock reads after each job.
    void runDue(std::int64_t nowNs, std::int64_t clockAfterRun) {
        std::unique_lock lock(mutex);
        while (schedule.hasDue(nowNs)) schedule.runNext(lock, nowNs, [clockAfterRun] { return clockAfterRun; });
    }
    std::mutex mutex;
    JobSchedule schedule;
};

TEST(JobSchedule, ARepeatingTimerThatFellBehindSkipsTheTicksItMissed) {
    ScheduleRun run;
    std::vector<std::string> ran;
    run.schedule.addTimer([&] { ran.push_back("tick"); }, 100, 10);
    run.runDue(100, 135); // the tick ran late and long: 110, 120 and 130 are gone
    EXPECT_EQ(ran.size(), 1u);
    EXPECT_EQ(run.schedule.nextDue(), 140);
    run.runDue(140, 140); // on time: the next one follows on the grid
    EXPECT_EQ(run.schedule.nextDue(), 150);
    run.runDue(151, 160); // finishing exactly on a grid point skips it too
    EXPECT_EQ(run.schedule.nextDue(), 170);
    EXPECT_EQ(ran.size(), 3u);
}

TEST(JobSchedule, PostedJobsAndTimersShareOneOrder) {
    ScheduleRun run;
    std::vector<std::string> ran;
    run.schedule.post([&] { ran.push_back("posted at 5"); }, 5);
    run.schedule.addTimer([&] { ran.push_back("timer due 5, added later"); }, 5, 0);
    run.schedule.addTimer([&] { ran.push_back("timer due 3"); }, 3, 0);
    run.schedule.post([&] { ran.push_back("posted at 6"); }, 6);
    run.schedule.addTimer([&] { ran.push_back("timer due 9"); }, 9, 0);
    run.runDue(7, 7);
    EXPECT_EQ(ran, (std::vector<std::string>{"timer due 3", "posted at 5", "timer due 5, added later", "posted at 6"}));
    EXPECT_EQ(run.schedule.size(), 1u);
    EXPECT_EQ(run.schedule.nextDue(), 9);
}

TEST(JobSchedule, TakeAllHandsOverEverythingForDropping) {
    ScheduleRun run;
    bool ran = false;
    run.schedule.post([&] { ran = true; }, 0);
    TimerHandle timer = run.schedule.addTimer([&] { ran = true; }, 50, 10);
    JobSchedule::Dropped dropped = run.schedule.takeAll();
    EXPECT_EQ(run.schedule.size(), 0u);
    EXPECT_FALSE(run.schedule.nextDue().has_value());
    EXPECT_FALSE(dropped.empty());
    dropped.dropAll();
    EXPECT_TRUE(dropped.empty());
    EXPECT_FALSE(timer.isPending());
    EXPECT_FALSE(ran);
}

} // namespace
