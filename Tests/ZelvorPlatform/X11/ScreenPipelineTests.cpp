// The X-free parts of the screen stream: conversion, cursor drawing, the
// watchdog, the main display rule, power states and the Wayland refusal.

#include "ZelvorPlatform/X11TestSupport.hpp"

#include "ZelvorPlatform/X11/CursorImage.hpp"
#include "ZelvorPlatform/X11/DisplayInfo.hpp"
#include "ZelvorPlatform/X11/Nv12Converter.hpp"
#include "ZelvorPlatform/X11/ScreenPower.hpp"
#include "ZelvorPlatform/X11/ScreenStreamError.hpp"
#include "ZelvorPlatform/X11/StreamWatchdog.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using namespace zelvor;
using namespace zelvor::testing;

namespace {

// A BGRX picture of one colour, with an optional block of another.
struct TestImage {
    std::vector<std::uint8_t> bytes;
    // Points into bytes without owning them. A copy of a TestImage would still refer to the pixels
    // of the one it was copied from, so pass it by reference.
    ScreenImage image;

    TestImage(int width, int height, Rgb colour) : bytes(static_cast<std::size_t>(width) * height * 4) {
        // Rows are packed without padding, so the stride is exactly four bytes per pixel. fill()
        // and at() rely on this when they compute offsets from the width alone.
        image = {bytes.data(), width, height, width * 4};
        fill(0, 0, width, height, colour);
    }
    // Nothing is clipped here: the rectangle must lie inside the picture. Since image shares the
    // same bytes, a converter given image sees the new colour without further steps.
    void fill(int x, int y, int w, int h, Rgb colour) {
        for (int row = y; row < y + h; ++row) {
            for (int column = x; column < x + w; ++column) {
                auto* p = bytes.data() + (static_cast<std::size_t>(row) * image.width + column) * 4;
                p[0] = colour.b;
                p[1] = colour.g;
                p[2] = colour.r;
                p[3] = 0;
            }
        }
    }
    Rgb at(int x, int y) const {
        const auto* p = bytes.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
        // Memory holds blue first, so the bytes are read in reverse to give red, green, blue.
        return {p[2], p[1], p[0]};
    }
};

// The tolerance absorbs the rounding of the integer conversion and of scaling, while the test
// colours lie much further apart than that.
void expectYuvNear(const Yuv& actual, Rgb colour, double tolerance = 2.5) {
    const auto expected = expectedBt601VideoRange(colour);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.u, expected.u, tolerance);
    EXPECT_NEAR(actual.v, expected.v, tolerance);
}

// Saves the named environment variables when built and puts them back when destroyed, so a test
// that returns early on a failed ASSERT leaves nothing behind for the next one. Variables changed
// through set() are restored only if they were named to the constructor.
class EnvironmentGuard {
public:
    explicit EnvironmentGuard(std::vector<std::string> names) : names_(std::move(names)) {
        for (const auto& name : names_) {
            const char* value = std::getenv(name.c_str());
            // An unset variable is kept as nullopt, apart from one set to an empty string, so the
            // destructor can unset the first and restore the second.
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    ~EnvironmentGuard() {
        for (std::size_t i = 0; i < names_.size(); ++i) {
            if (saved_[i])
                setenv(names_[i].c_str(), saved_[i]->c_str(), 1);
            else
                unsetenv(names_[i].c_str());
        }
    }
    // A null value unsets the variable, while an empty string sets it to empty. The session tests
    // need both.
    static void set(const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }

private:
    std::vector<std::string> names_;
    std::vector<std::optional<std::string>> saved_;
};

} // namespace

struct ConversionCase {
    int sourceWidth, sourceHeight, outputWidth, outputHeight;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter in failure
// messages.
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.sourceWidth << "x" << c.sourceHeight << " into " << c.outputWidth << "x" << c.outputHeight; }

class Nv12ConversionTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Nv12ConversionTest, KeepsColoursAtTheOutputSizeTaggedBt601VideoRange) {
    const auto c = GetParam();
    const Rgb background{200, 40, 90};
    const Rgb block{20, 220, 60};
    TestImage source(c.sourceWidth, c.sourceHeight, background);
    // The left half is another colour, so scaling must keep where things are.
    source.fill(0, 0, c.sourceWidth / 2, c.sourceHeight, block);

    Nv12Converter converter(c.outputWidth, c.outputHeight);
    const auto converted = converter.convert(source.image, 12.5);
    ASSERT_TRUE(converted);
    const VideoFrame& frame = *converted;

    EXPECT_EQ(frame.width, c.outputWidth);
    EXPECT_EQ(frame.height, c.outputHeight);
    // Strides may exceed the width where rows are padded. The chroma stride has the same minimum
    // as the luma one, because NV12 stores half as many samples per row but interleaves U and V:
    // 960 pixels give 480 pairs, again 960 bytes.
    EXPECT_GE(frame.lumaStride, c.outputWidth);
    EXPECT_GE(frame.chromaStride, c.outputWidth);
    EXPECT_EQ(frame.colour.matrix, ColourMatrix::bt601);
    EXPECT_EQ(frame.colour.range, ColourRange::limited);
    EXPECT_DOUBLE_EQ(frame.presentationTime, 12.5);
    EXPECT_TRUE(frame.hasValidLayout());
    // The samples are taken at one and seven eighths of the width, well away from the middle,
    // where scaling blends the two colours. In the 4-pixel output these are columns 0 and 3 (4 / 8
    // and 28 / 8 in whole numbers).
    expectYuvNear(yuvAt(frame, c.outputWidth / 8, c.outputHeight / 2), block);
    expectYuvNear(yuvAt(frame, c.outputWidth * 7 / 8, c.outputHeight / 2), background);
}

// The sizes cover no scaling, an exact half, an uneven ratio of 1.575, and a strong reduction that
// also changes the aspect ratio (16 times across, 12 times down).
INSTANTIATE_TEST_SUITE_P(Sizes, Nv12ConversionTest,
                         ::testing::Values(ConversionCase{640, 360, 640, 360}, ConversionCase{1920, 1080, 960, 540},
                                           ConversionCase{3024, 1964, 1920, 1246}, ConversionCase{64, 48, 4, 4}),
                         [](const auto& info) {
                             const ConversionCase& c = info.param;
                             // Test names may hold only letters, digits and underscores, so the
                             // sizes are joined with plain letters, as in 640x360Into640x360.
                             return std::to_string(c.sourceWidth) + "x" + std::to_string(c.sourceHeight) + "Into" +
                                    std::to_string(c.outputWidth) + "x" + std::to_string(c.outputHeight);
                         });

TEST(Nv12Conversion, EveryFrameOwnsItsBuffer) {
    TestImage source(64, 32, {10, 10, 10});
    Nv12Converter converter(64, 32);
    const auto first = converter.convert(source.image, 1);
    // The source is overwritten while the first frame is still held. If frames shared a buffer or
    // referred to the source, the first would turn light as well.
    source.fill(0, 0, 64, 32, {250, 250, 250});
    const auto second = converter.convert(source.image, 2);
    EXPECT_NE(first->storage.get(), second->storage.get());
    // In video range grey 10 has a luma of about 25 (16 + 10 * 219 / 255) and grey 250 about 231,
    // so the limits of 40 and 200 tell them apart with room to spare.
    EXPECT_LT(first->lumaPlane[0], 40);
    EXPECT_GT(second->lumaPlane[0], 200);
}

TEST(Nv12Conversion, ConvertsIntoAtMostThePoolsBuffersAndReusesAReleasedOne) {
    TestImage source(64, 32, {10, 10, 10});
    // The third argument limits the pool to two buffers, which the two frames held below use up.
    Nv12Converter converter(64, 32, 2);
    auto first = converter.convert(source.image, 1);
    const auto second = converter.convert(source.image, 2);
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(converter.hasFreeBuffer());
    // With every buffer lent out, convert() returns null. It neither waits nor allocates a third
    // buffer, so callers must be ready for a missing frame.
    EXPECT_EQ(converter.convert(source.image, 3), nullptr);

    // The address is taken before the reset, as first is empty afterwards. It serves only for the
    // comparison below.
    const std::uint8_t* released = first->lumaPlane;
    first.reset();
    EXPECT_TRUE(converter.hasFreeBuffer());
    source.fill(0, 0, 64, 32, {250, 250, 250});
    // The second frame is still held, so the buffer just released is the only one that can be
    // lent. The new colour and time show that it was filled again.
    const auto third = converter.convert(source.image, 4);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->lumaPlane, released);
    EXPECT_GT(third->lumaPlane[0], 200);
    EXPECT_EQ(third->presentationTime, 4);
}

TEST(CursorComposite, BlendsPremultipliedPixelsAndClipsAtTheEdges) {
    TestImage screen(8, 8, {100, 100, 100});
    CursorImage cursor;
    // Placed so that only its bottom-right 2x2 quarter lands on the image
    // whose top-left corner sits at (10, 20) on the screen.
    cursor.x = 8;
    cursor.y = 18;
    cursor.width = 4;
    cursor.height = 4;
    // Every pixel starts fully transparent, so only the ones set below can change the picture.
    cursor.pixels.assign(16, 0);
    // The cursor starts two pixels left of and above the image, so cursor column 2, row 2 lands on
    // image pixel (0, 0). Likewise column 3, row 2 lands on (1, 0), and column 2, row 3 on (0, 1).
    cursor.pixels[2 * 4 + 2] = 0xffff0000;  // opaque red
    cursor.pixels[2 * 4 + 3] = 0x80000080;  // half-transparent blue, premultiplied
    cursor.pixels[3 * 4 + 2] = 0x00000000;  // transparent

    compositeCursor(screen.image, 10, 20, cursor);

    const Rgb red = screen.at(0, 0);
    EXPECT_EQ(red.r, 255);
    EXPECT_EQ(red.g, 0);
    EXPECT_EQ(red.b, 0);
    const Rgb blended = screen.at(1, 0);
    // Premultiplied blending adds the cursor's channel to the background scaled by what its alpha
    // leaves. Alpha 0x80 leaves 127 of 255, so red becomes 0 + 49 and blue 128 + 49 = 177.
    // Multiplying by alpha a second time would give a blue of only about 113.
    EXPECT_NEAR(blended.r, 100 * 127 / 255, 1);
    EXPECT_NEAR(blended.b, 0x80 + 100 * 127 / 255, 1);
    const Rgb untouched = screen.at(0, 1);
    EXPECT_EQ(untouched.r, 100);
    // This pixel lies just outside the 2x2 overlap, so it shows that drawing stops at the cursor's
    // own edge.
    EXPECT_EQ(screen.at(2, 2).r, 100);
}

TEST(CursorComposite, CursorOffTheImageChangesNothing) {
    TestImage screen(8, 8, {100, 100, 100});
    // A full copy of the bytes is compared afterwards, so a stray write anywhere in the picture is
    // caught, not just one at sampled points.
    const auto before = screen.bytes;
    CursorImage cursor{100, 100, 2, 2, 1, std::vector<std::uint32_t>(4, 0xffffffff)};
    compositeCursor(screen.image, 0, 0, cursor);
    EXPECT_EQ(screen.bytes, before);
}

TEST(StreamWatchdog, ReportsOnceAfterTheMissedIntervalsAndRearmsOnTick) {
    // Five missed intervals of 0.1 seconds make a limit of 0.5 seconds. The times are passed in by
    // hand, so the test needs no real clock and no sleeping.
    StreamWatchdog watchdog(0.1, 5);
    EXPECT_FALSE(watchdog.check(100.0)); // never ticked: nothing to judge
    watchdog.noteTick(10.0);
    EXPECT_FALSE(watchdog.check(10.45));
    // Exactly 0.5 seconds after the tick is still allowed; the limit has to be exceeded.
    EXPECT_FALSE(watchdog.check(10.5));
    const auto stall = watchdog.check(10.51);
    ASSERT_TRUE(stall);
    // The value returned is the time since the last tick (10.51 - 10.0), not the time beyond the
    // limit.
    EXPECT_NEAR(*stall, 0.51, 1e-9);
    EXPECT_TRUE(watchdog.stalled());
    EXPECT_FALSE(watchdog.check(20.0)); // one report per stall
    // Only a new tick ends the stall and allows another report. The limit then counts from this
    // tick, so 20.4 is in time and 21.0 is not.
    watchdog.noteTick(20.0);
    EXPECT_FALSE(watchdog.stalled());
    EXPECT_FALSE(watchdog.check(20.4));
    EXPECT_TRUE(watchdog.check(21.0));
}

TEST(StreamWatchdog, AtLeastOneInterval) {
    // Zero missed intervals are treated as one, giving a limit of 0.5 seconds. With a limit of
    // zero, any delay after a tick would be reported.
    StreamWatchdog watchdog(0.5, 0);
    // A tick at time zero is a real tick and must not be mistaken for never having ticked.
    watchdog.noteTick(0);
    EXPECT_FALSE(watchdog.check(0.5));
    EXPECT_TRUE(watchdog.check(0.6));
}

// A primaryOutput of 0 means the server names none, and an expected ID of 0 means that no display
// qualifies as main.
struct MainDisplayCase {
    const char* name;
    std::vector<DisplayInfo> displays;
    std::uint32_t primaryOutput;
    std::uint32_t expected;
};

void PrintTo(const MainDisplayCase& c, std::ostream* os) { *os << c.name; }

class MainDisplayTest : public ::testing::TestWithParam<MainDisplayCase> {};

TEST_P(MainDisplayTest, FollowsPrimaryThenOriginThenFirstActive) {
    // Copied because markMainDisplay() writes the primary flags into the list, while the test
    // parameter is const.
    auto displays = GetParam().displays;
    const auto main = markMainDisplay(displays, GetParam().primaryOutput);
    EXPECT_EQ(main, GetParam().expected);
    // Checks every display, not just the chosen one, so a second one left marked would fail. When
    // 0 is expected, none may be marked.
    for (const auto& display : displays)
        EXPECT_EQ(display.primary, display.id == GetParam().expected) << display.id;
}

namespace {
// Only an active output gets bounds, since one that is off covers no part of the screen. An
// inactive output thus has no position for the origin rule to go by.
DisplayInfo output(std::uint32_t id, int x, bool active) {
    DisplayInfo d;
    d.id = id;
    d.connected = true;
    d.active = active;
    if (active)
        d.bounds = {x, 0, 1920, 1080};
    return d;
}
} // namespace

// A primary that is switched off is passed over: in inactivePrimary output 2 is named but off, so
// output 1 is chosen although it sits at 1920. In origin, output 2 at x = 0 wins over output 1,
// which comes earlier in the list. In firstActive no active output is at the origin, so the first
// active one, output 3, is taken.
INSTANTIATE_TEST_SUITE_P(
    Rules, MainDisplayTest,
    ::testing::Values(MainDisplayCase{"primary", {output(1, 0, true), output(2, 1920, true)}, 2, 2},
                      MainDisplayCase{"inactivePrimary", {output(1, 1920, true), output(2, 0, false)}, 2, 1},
                      MainDisplayCase{"origin", {output(1, 1920, true), output(2, 0, true)}, 0, 2},
                      MainDisplayCase{"firstActive", {output(1, -1920, false), output(3, 1920, true)}, 0, 3},
                      MainDisplayCase{"none", {output(1, 0, false)}, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct PowerCase {
    const char* name;
    bool screenSaver;
    DpmsState dpms;
    bool asleep;
    bool blanked;
};

void PrintTo(const PowerCase& c, std::ostream* os) { *os << c.name; }

class ScreenPowerTest : public ::testing::TestWithParam<PowerCase> {};

TEST_P(ScreenPowerTest, AsleepOnlyWhenDpmsInForceAndNotOn) {
    const auto& c = GetParam();
    // Sleep depends on DPMS alone, while blanking also counts the screen saver. A display can
    // therefore be blanked without being asleep, but no case here is asleep without being blanked.
    EXPECT_EQ(displayAsleep(c.dpms), c.asleep);
    EXPECT_EQ(screenBlanked(c.screenSaver, c.dpms), c.blanked);
}

// In noDpms and dpmsDisabled the level reads off, yet the display counts as awake, because a level
// means nothing unless DPMS is both supported and enabled.
INSTANTIATE_TEST_SUITE_P(
    States, ScreenPowerTest,
    ::testing::Values(PowerCase{"noDpms", false, {false, false, DpmsLevel::off}, false, false},
                      PowerCase{"dpmsOn", false, {true, true, DpmsLevel::on}, false, false},
                      PowerCase{"dpmsOff", false, {true, true, DpmsLevel::off}, true, true},
                      PowerCase{"dpmsStandby", false, {true, true, DpmsLevel::standby}, true, true},
                      PowerCase{"dpmsSuspend", false, {true, true, DpmsLevel::suspend}, true, true},
                      PowerCase{"dpmsDisabled", false, {true, false, DpmsLevel::off}, false, false},
                      PowerCase{"screenSaver", true, {true, true, DpmsLevel::on}, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A null field leaves that variable unset for the case, which is different from an empty string.
struct SessionTypeCase {
    const char* name;
    const char* sessionType;
    const char* waylandDisplay;
    const char* display;
    bool refused;
};

void PrintTo(const SessionTypeCase& c, std::ostream* os) { *os << c.name; }

class WaylandRefusalTest : public ::testing::TestWithParam<SessionTypeCase> {};

TEST_P(WaylandRefusalTest, RefusesWaylandSessionsWithASentence) {
    // All three variables are guarded before any is changed, so the ones the test runner started
    // with come back even if the ASSERT below ends the test.
    EnvironmentGuard guard({"XDG_SESSION_TYPE", "WAYLAND_DISPLAY", "DISPLAY"});
    const auto& c = GetParam();
    EnvironmentGuard::set("XDG_SESSION_TYPE", c.sessionType);
    EnvironmentGuard::set("WAYLAND_DISPLAY", c.waylandDisplay);
    EnvironmentGuard::set("DISPLAY", c.display);
    const auto refusal = waylandSessionRefusal();
    // This has to be an ASSERT on equality, as both outcomes are expected by some case. The
    // details are then compared only where there is a refusal.
    ASSERT_EQ(refusal.has_value(), c.refused);
    if (refusal) {
        EXPECT_EQ(refusal->info().domain, kScreenStreamErrorDomain);
        EXPECT_EQ(refusal->info().code, errorCode(ScreenStreamError::missingEntitlement));
        EXPECT_EQ(refusal->info().message,
                  "Zelvornic records X11 sessions only. Log in with an X11 session to record your screen.");
    }
}

// A session type of wayland is refused even if DISPLAY is set. Otherwise a Wayland socket leads to
// refusal only when DISPLAY is unset or empty, so wayland-1 beside :0 in an x11 session is
// accepted as a nested compositor. With no type and no socket the session is accepted.
INSTANTIATE_TEST_SUITE_P(
    Environments, WaylandRefusalTest,
    ::testing::Values(SessionTypeCase{"waylandSession", "wayland", "wayland-0", ":0", true},
                      SessionTypeCase{"waylandSessionWithoutSocket", "wayland", nullptr, ":0", true},
                      SessionTypeCase{"waylandOnlySocket", nullptr, "wayland-0", nullptr, true},
                      SessionTypeCase{"waylandSocketEmptyDisplay", "tty", "wayland-0", "", true},
                      SessionTypeCase{"x11Session", "x11", nullptr, ":0", false},
                      SessionTypeCase{"nestedWaylandInX11", "x11", "wayland-1", ":0", false},
                      SessionTypeCase{"unknownSession", nullptr, nullptr, ":0", false}),
    [](const auto& info) { return std::string(info.param.name); });
