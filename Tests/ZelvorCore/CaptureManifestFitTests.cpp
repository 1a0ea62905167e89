/*
 * Checks that fittedForReaders() brings a manifest under the byte and gap limits its readers set,
 * and loses as little as possible on the way. Helpers build manifests of chosen size, with long
 * values in their fields, from a number of state changes and a number of gaps. A manifest already
 * within both limits must come back unchanged. Otherwise shortened histories must say so and keep
 * their newest state, and joined gaps must still cover all the originals.
 */
#include "ZelvorCore/CaptureManifest.hpp"
#include "ZelvorCore/DiagnosticsBuffer.hpp"

#include <gtest/gtest.h>

using namespace zelvor;

namespace {

constexpr double kHostStart = 1000;

// Every history full, each sample in its longest form.
CaptureDiagnostics fullDiagnostics(int changes) {
    DiagnosticsBuffer buffer(60, 127);
    buffer.start(kHostStart, SystemState::unknown());
    using Interface = NetworkPathState::Interface;
    for (int i = 0; i < changes; ++i) {
        // The first change falls about 0.1 s after the snapshot's start. The long fraction makes
        // the times take up many digits once encoded.
        const double time = kHostStart + 0.3 + i * 0.4512345678901234;
        NetworkPathState network;
        // Values alternate with i, so no two neighbouring records are equal and each one is a real
        // change of state.
        network.status = i % 2 ? NetworkPathState::Status::requiresConnection : NetworkPathState::Status::unsatisfied;
        network.interfaceTypes = {Interface::wifi, Interface::wiredEthernet, Interface::cellular, Interface::loopback,
                                  Interface::other};
        network.isExpensive = i % 2 == 0;
        network.isConstrained = true;
        buffer.network().record(network, time);
        SystemState state;
        state.lowPowerMode = i % 2 == 0;
        state.thermalState = i % 2 ? SystemState::Thermal::critical : SystemState::Thermal::serious;
        buffer.system().record(state, time);
    }
    DiagnosticEnvironment environment;
    environment.osVersion = "6.1.0";
    environment.hardwareClass = "Laptop";
    environment.processArchitecture = "x86_64";
    environment.physicalMemoryBytes = 1ULL << 36;
    // The window ends at about 60.13 s. With 200 changes the last is recorded near 90.1 s, so only
    // those up to i = 132 fall before the end.
    return buffer.snapshot(kHostStart + 0.2000001234567, kHostStart + 60.1333333, environment);
}

// A count of 0 changes still attaches diagnostics, holding just the starting state; only a
// negative count leaves them out.
CaptureManifest manifest(int changes, int gaps) {
    CaptureManifest m;
    m.captureId = "3f2c9a4e-1b7d-4c8e-9a0f-5d6e7f8a9b0c";
    m.capturedAt = "2026-03-01T12:00:00Z";
    m.requestedSeconds = 60;
    m.actualSeconds = 59.93333333333333;
    // The largest 32-bit id, which also takes the most digits to write.
    m.source = CaptureSource{"display", 4294967295u, 1920, 1080};
    // Gaps last 0.1 s and start about 0.233 s apart, so they never touch. Even the 256th ends near
    // 59.61 s, inside the 59.93 s clip.
    for (int i = 0; i < gaps; ++i)
        m.gaps.push_back({i * 0.23333333333333 + 0.0123456789, i * 0.23333333333333 + 0.1123456789,
                          i % 3 ? "Screen capture dropped a frame." : "Video encoding recovery delayed a frame."});
    m.codec = std::string(CaptureManifest::codecH264);
    m.framesPerSecond = 15;
    m.encodedFrameCount = 899;
    m.bufferedBytes = 123456789;
    m.selection = std::string(CaptureManifest::selectionDescription);
    m.networkCapture = std::string(CaptureManifest::networkCaptureDescription);
    if (changes >= 0) m.diagnostics = fullDiagnostics(changes);
    m.captureBackend = CaptureBackend::screenCaptureKit;
    return m;
}

struct FitCase {
    const char* name;
    int changes; // -1: no diagnostics
    int gaps;
};

class ManifestFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(ManifestFit, EveryManifestTheRecorderCanWriteIsAcceptedByItsReaders) {
    const auto original = manifest(GetParam().changes, GetParam().gaps);
    const auto fitted = original.fittedForReaders();
    EXPECT_LE(fitted.encoded().size(), CaptureManifest::readerByteLimit);
    EXPECT_LE(fitted.gaps.size(), CaptureManifest::readerGapLimit);
    // Both limits must hold for the manifest to count as fitting; the checks after this block
    // apply only to one that had to be cut down.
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
        // Stops the test here, since back() and front() on an empty history would be undefined.
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after.back(), before.back());
        // A shortened history must still begin at the start of the clip, so the state there stays
        // known.
        EXPECT_EQ(after.front().atSeconds, 0);
    }
    // Joined gaps still cover every stretch the recorder saw.
    for (const auto& gap : original.gaps) {
        // One joined gap has to contain the original completely; two that cover it only between
        // them do not count.
        const bool covered = std::any_of(fitted.gaps.begin(), fitted.gaps.end(), [&](const CaptureGap& g) {
            return g.startSeconds <= gap.startSeconds && gap.endSeconds <= g.endSeconds;
        });
        EXPECT_TRUE(covered) << gap.startSeconds;
    }
}

// Covers too many bytes, too many gaps and both at once, next to small recordings. The names
// become test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Recordings, ManifestFit,
                         ::testing::Values(FitCase{"quiet", 0, 0}, FitCase{"some_changes", 40, 10},
                                           FitCase{"full_histories", 200, 0}, FitCase{"many_gaps", -1, 256},
                                           FitCase{"gap_limit", -1, 128}, FitCase{"everything_full", 200, 256}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ManifestFit, JoiningGapsKeepsTheLongerReasonAndTheWholeStretch) {
    CaptureManifest m = manifest(-1, 0);
    // One gap more than the 128 expected below, so a single join is enough. Neighbours lie 0.5 s
    // apart.
    for (int i = 0; i < 129; ++i) m.gaps.push_back({i * 1.0, i * 1.0 + 0.5, "Capture was interrupted."});
    m.gaps[60] = {60.0, 60.2, "Screen capture dropped a frame."};
    // Starts 0.05 s after the previous gap ends, against 0.5 s elsewhere, so joining this pair
    // adds the least time that was not really missing.
    m.gaps[61] = {60.25, 61.5, "Video encoding recovery delayed a frame."}; // the closest pair
    const auto fitted = m.fittedForReaders();
    ASSERT_EQ(fitted.gaps.size(), 128u);
    EXPECT_EQ(fitted.gaps[60], (CaptureGap{60.0, 61.5, "Video encoding recovery delayed a frame."}));
    // Later gaps move down one index and are otherwise untouched.
    EXPECT_EQ(fitted.gaps[61], m.gaps[62]);
}

} // namespace
