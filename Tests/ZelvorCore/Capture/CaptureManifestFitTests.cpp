#include "ZelvorCore/Capture/CaptureManifest.hpp"
#include "ZelvorCore/RecorderWorstCase.hpp"

#include <gtest/gtest.h>

using namespace zelvor;
using zelvor::test::busiestManifest;

namespace {

struct FitCase {
    const char* name;
    int changes; // -1: no diagnostics
    int gaps;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class ManifestFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(ManifestFit, EveryManifestTheRecorderCanWriteIsAcceptedByItsReaders) {
    const auto original = busiestManifest(GetParam().changes, GetParam().gaps);
    const auto fitted = original.fittedForReaders();
    EXPECT_LE(fitted.encoded().size(), CaptureManifest::readerByteLimit);
    EXPECT_LE(fitted.gaps.size(), CaptureManifest::readerGapLimit);
    if (original.encoded().size() <= CaptureManifest::readerByteLimit &&
        original.gaps.size() <= CaptureManifest::readerGapLimit) {
        EXPECT_EQ(fitted, original) << "a manifest that fits is written as it is";
        return;
    }
    // What was trimmed is marked, and the newest state is kept.
    if (original.diagnostics && fitted.diagnostics != original.diagnostics) {
        const auto& before = original.diagnostics->networkPath.samples;
        const auto& after = fitted.diagnostics->networkPath.samples;
        EXPECT_TRUE(fitted.diagnostics->networkPath.historyTruncated || fitted.diagnostics->systemState.historyTruncated);
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after.back(), before.back());
        EXPECT_EQ(after.front().atSeconds, 0);
    }
    // Joined gaps still cover every stretch the recorder saw.
    for (const auto& gap : original.gaps) {
        const bool covered = std::any_of(fitted.gaps.begin(), fitted.gaps.end(), [&](const CaptureGap& g) {
            return g.startSeconds <= gap.startSeconds && gap.endSeconds <= g.endSeconds;
        });
        EXPECT_TRUE(covered) << gap.startSeconds;
    }
}

INSTANTIATE_TEST_SUITE_P(Recordings, ManifestFit,
                         ::testing::Values(FitCase{"quiet", 0, 0}, FitCase{"some_changes", 40, 10},
                                           FitCase{"full_histories", 200, 0}, FitCase{"many_gaps", -1, 256},
                                           FitCase{"gap_limit", -1, 128}, FitCase{"everything_full", 200, 256}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ManifestFit, JoiningGapsKeepsTheLongerReasonAndTheWholeStretch) {
    CaptureManifest m = busiestManifest(-1, 0);
    for (int i = 0; i < 129; ++i) m.gaps.push_back({i * 1.0, i * 1.0 + 0.5, "Capture was interrupted."});
    m.gaps[60] = {60.0, 60.2, "Screen capture dropped a frame."};
    m.gaps[61] = {60.25, 61.5, "Video encoding recovery delayed a frame."}; // the closest pair
    const auto fitted = m.fittedForReaders();
    ASSERT_EQ(fitted.gaps.size(), 128u);
    EXPECT_EQ(fitted.gaps[60], (CaptureGap{60.0, 61.5, "Video encoding recovery delayed a frame."}));
    EXPECT_EQ(fitted.gaps[61], m.gaps[62]);
}

} // namespace
