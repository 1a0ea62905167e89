// The wait between two report status requests.

#include "ZelvorApp/Hosted/HostedReportPolling.hpp"
#include "Support/CaseNames.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zelvor;

namespace {

// The inputs of one delay and the seconds it must give: how many answers in a row brought no
// change, whether the app is hidden, and the random share that spreads the requests.
struct DelayCase {
    const char* name;
    int unchanged;
    bool hidden;
    double jitter;
    double expected;
};

void PrintTo(const DelayCase& c, std::ostream* out) { *out << c.name; }

class ReportPollingDelay : public ::testing::TestWithParam<DelayCase> {};

TEST_P(ReportPollingDelay, WaitsAsLongAsTheAnswersCallFor) {
    // Compares with a few units of rounding tolerance, since products such as 12 * 0.9 have no
    // exact binary form.
    EXPECT_DOUBLE_EQ(HostedReportPolling::delay(GetParam().unchanged, GetParam().hidden, GetParam().jitter),
                     GetParam().expected);
}

// A jitter that is not finite leaves the backoff unscaled, so the cases using NaN show the plain
// steps.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The wait doubles from 3 seconds: 3, 6, 12, 24, then 48 held to 30. Jitter from 0 to 1 scales it
// by 0.9 to 1.1, and values outside that range count as the nearer end. The limits hold after
// scaling too: a fresh answer with jitter 0 would give 2.7 and is raised to 3, and four unchanged
// answers with jitter 0.99 stay at 30.
INSTANTIATE_TEST_SUITE_P(
    Table, ReportPollingDelay,
    ::testing::Values(DelayCase{"a fresh answer waits 3 seconds", 0, false, kNaN, 3},
                      DelayCase{"one unchanged answer waits 6 seconds", 1, false, kNaN, 6},
                      DelayCase{"two unchanged answers wait 12 seconds", 2, false, kNaN, 12},
                      DelayCase{"three unchanged answers wait 24 seconds", 3, false, kNaN, 24},
                      DelayCase{"four unchanged answers wait 30 seconds", 4, false, kNaN, 30},
                      DelayCase{"ten unchanged answers count as four", 10, false, kNaN, 30},
                      DelayCase{"a negative count counts as none", -3, false, kNaN, 3},
                      DelayCase{"hidden with a fresh answer waits 12 seconds", 0, true, kNaN, 12},
                      DelayCase{"hidden after three unchanged answers waits 24 seconds", 3, true, kNaN, 24},
                      DelayCase{"no jitter shortens by a tenth", 2, false, 0, 12 * 0.9},
                      DelayCase{"middle jitter keeps the backoff", 2, false, 0.5, 12},
                      DelayCase{"negative jitter shortens by a tenth", 2, false, -5, 12 * 0.9},
                      DelayCase{"jitter above one lengthens by a tenth", 2, false, 7, 12 * 1.1},
                      DelayCase{"infinite jitter gives the plain backoff", 3, false, kInfinity, 24},
                      DelayCase{"the shortest wait is never below 3 seconds", 0, false, 0, 3},
                      DelayCase{"the longest wait is never above 30 seconds", 4, false, 0.99, 30}),
    [](const auto& info) { return test::identifierFrom(info.param.name, 80); });

// Runs all 176 combinations, including counts and jitters out of range. Hidden, the floor is 12
// even after jitter: a fresh answer with jitter 0 would otherwise wait 10.8 seconds.
TEST(ReportPollingDelayBounds, StaysBetweenItsFloorAndThirtySecondsForAnyInput) {
    for (int unchanged = -2; unchanged <= 8; ++unchanged)
        for (const bool hidden : {false, true})
            for (const double jitter : {-1.0, 0.0, 0.25, 0.999, 1.0, 3.0, kNaN, -kInfinity}) {
                const double delay = HostedReportPolling::delay(unchanged, hidden, jitter);
                EXPECT_LE(delay, 30);
                EXPECT_GE(delay, hidden ? 12 : 3);
            }
}

} // namespace
