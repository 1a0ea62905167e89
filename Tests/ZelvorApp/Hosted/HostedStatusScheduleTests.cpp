/*
 * Checks the timing rules for repeated status requests: the time limit, the count of unchanged
 * answers and the wait before the next request. The current time is passed in as a number, so no
 * clock or queue is needed.
 */
#include "ZelvorApp/Hosted/HostedStatusSchedule.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace zelvor::testing {
namespace {

TEST(HostedStatusSchedule, AllowsRequestsFor480SecondsOfTheClockFromItsStart) {
    const HostedStatusSchedule schedule(1'000);
    EXPECT_EQ(schedule.deadline(), 1'480);
    EXPECT_TRUE(schedule.allowsRequest(1'000));
    EXPECT_TRUE(schedule.allowsRequest(1'479.999));
    // The deadline itself is already too late: 1,480 is refused while 1,479.999 is still allowed.
    EXPECT_FALSE(schedule.allowsRequest(1'480));
    EXPECT_FALSE(schedule.allowsRequest(2'000));
}

TEST(HostedStatusSchedule, CountsUnchangedResponsesInARowAndStartsAgainOnAChange) {
    HostedStatusSchedule schedule(0);
    EXPECT_EQ(schedule.unchangedResponses(), 0);
    schedule.recordResponse(false);
    schedule.recordResponse(false);
    schedule.recordResponse(false);
    EXPECT_EQ(schedule.unchangedResponses(), 3);
    // One changed answer sets the count back to zero however many unchanged ones came before it.
    schedule.recordResponse(true);
    EXPECT_EQ(schedule.unchangedResponses(), 0);
    schedule.recordResponse(false);
    EXPECT_EQ(schedule.unchangedResponses(), 1);
}

struct WaitCase {
    const char* what;
    double now;
    double delay;
    // The time to sleep, or nullopt when no further request may follow.
    std::optional<double> wait;
};

void PrintTo(const WaitCase& wait, std::ostream* out) { *out << wait.what; }

class TheWaitBeforeTheNextRequest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(TheWaitBeforeTheNextRequest, IsTheDelayCutToTheTimeLeft) {
    const HostedStatusSchedule schedule(100);
    EXPECT_EQ(schedule.waitBeforeNextRequest(GetParam().now, GetParam().delay), GetParam().wait);
}

// A start at 100 puts the deadline at 580. At 550 a delay of 30 ends exactly there and is not cut,
// at 570 only 10 seconds are left, and from 580 on there is no wait at all, rather than one of
// zero or less.
INSTANTIATE_TEST_SUITE_P(HostedStatusSchedule, TheWaitBeforeTheNextRequest,
                         ::testing::Values(WaitCase{"IsTheDelayWhileTimeIsLeft", 100, 3, 3.0},
                                           WaitCase{"IsTheDelayWhenItEndsExactlyAtTheDeadline", 550, 30, 30.0},
                                           WaitCase{"IsCutToTheTimeLeftNearTheDeadline", 570, 30, 10.0},
                                           WaitCase{"IsNoneAtTheDeadline", 580, 3, std::nullopt},
                                           WaitCase{"IsNonePastTheDeadline", 900, 3, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.what); });

} // namespace
} // namespace zelvor::testing
