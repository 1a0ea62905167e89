// The engine's default screen checks: the availability rule on the probes'
// answers, and the probes on a real Xvfb.
#include "ZelvorCore/Engine/CaptureProbes.hpp"

#include "Support/XvfbFixture.hpp"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace zelvor;
using zelvor::testing::XvfbFixture;

namespace {

// The base state that each rule case alters: display 7 is active and the main one, display 8 is
// connected but inactive. The second is copied from the first, so they differ only in id, active
// and primary.
DisplayProbeState twoDisplays() {
    DisplayProbeState state;
    state.screenAccess = true;
    DisplayInfo main;
    main.id = 7;
    main.active = true;
    main.connected = true;
    main.primary = true;
    DisplayInfo off = main;
    off.id = 8;
    off.active = false;
    off.primary = false;
    state.displays.displays = {main, off};
    state.displays.mainDisplayID = 7;
    return state;
}

struct RuleCase {
    const char* name;
    CaptureSource source;
    // Applied to a fresh twoDisplays() and a default SessionState, so cases cannot affect each
    // other. An empty change that expects true also pins down that the defaults count as
    // available.
    std::function<void(DisplayProbeState&, SessionState&)> change;
    bool available;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class AvailabilityRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(AvailabilityRule, Decides) {
    const auto& c = GetParam();
    DisplayProbeState display = twoDisplays();
    SessionState session;
    c.change(display, session);
    EXPECT_EQ(CaptureProbes::sourceIsAvailable(c.source, display, session), c.available);
}

const CaptureSource kMain{"display", 7, 1920, 1080};

INSTANTIATE_TEST_SUITE_P(
    Table, AvailabilityRule,
    ::testing::Values(
        RuleCase{"activeAndAwake", kMain, [](DisplayProbeState&, SessionState&) {}, true},
        RuleCase{"noLogind", kMain, [](DisplayProbeState&, SessionState& s) { s.logindAvailable = false; }, true},
        RuleCase{"locked", kMain, [](DisplayProbeState&, SessionState& s) { s.locked = true; }, false},
        RuleCase{"notTheActiveSession", kMain, [](DisplayProbeState&, SessionState& s) { s.active = false; }, false},
        RuleCase{"asleep", kMain,
                 [](DisplayProbeState& d, SessionState&) {
                     d.dpms.supported = true;
                     d.dpms.enabled = true;
                     d.dpms.level = DpmsLevel::off;
                 },
                 false},
        RuleCase{"inactiveDisplay", CaptureSource{"display", 8, 1920, 1080}, [](DisplayProbeState&, SessionState&) {},
                 false},
        RuleCase{"unknownDisplay", CaptureSource{"display", 99, 1920, 1080},
                 [](DisplayProbeState&, SessionState&) {}, false},
        RuleCase{"noScreenAccess", kMain, [](DisplayProbeState& d, SessionState&) { d.screenAccess = false; }, false},
        RuleCase{"aWindowAsksAboutTheMainDisplay", CaptureSource{"window", 42, 800, 600},
                 [](DisplayProbeState&, SessionState&) {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureProbesOnX11, TheDisplayOfTheTestServerIsAvailable) {
    XvfbFixture xvfb;
    CaptureProbes probes;
    DisplayProbe::Options options;
    options.displayName = xvfb.displayName();
    probes.display = std::make_shared<DisplayProbe>(options);
    EXPECT_TRUE(probes.screenAccess());
    EXPECT_TRUE(probes.sessionIsActive());
    const std::uint32_t main = probes.display->mainDisplayID();
    ASSERT_NE(main, 0u);
    EXPECT_TRUE(probes.sourceIsAvailable(CaptureSource{"display", main, 1920, 1080}));
    EXPECT_FALSE(probes.sourceIsAvailable(CaptureSource{"display", main + 1000, 1920, 1080}));
}

// The engine ends for good on refused access but recovers from a missing
// display, and a server that went away is a missing display.
TEST(CaptureProbesOnX11, AServerThatWentAwayIsAMissingDisplayNotRefusedAccess) {
    XvfbFixture xvfb;
    CaptureProbes probes;
    DisplayProbe::Options options;
    options.displayName = xvfb.displayName();
    probes.display = std::make_shared<DisplayProbe>(options);
    const CaptureSource source{"display", probes.display->mainDisplayID(), 1920, 1080};
    // Establishes that the source was available before the kill; otherwise the final false would
    // prove nothing.
    ASSERT_TRUE(probes.sourceIsAvailable(source));

    xvfb.kill();
    // Waits up to 3000 times 10 ms, about 30 seconds, for the probe to notice the lost server, and
    // leaves as soon as it does.
    for (int i = 0; i < 3000 && probes.display->screenAccess(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(probes.display->screenAccess());
    // The two answers differ on purpose: the display probe reports no access, while CaptureProbes
    // still reports access and expresses the loss through sourceIsAvailable().
    EXPECT_TRUE(probes.screenAccess());
    EXPECT_FALSE(probes.sourceIsAvailable(source));
}

} // namespace
