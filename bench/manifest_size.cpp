// Measures the manifest.json the recorder writes at its largest, with the
// recorder's own diagnostics buffer and manifest encoder, against the
// 32,768-byte cap of the manifest's readers. Run on demand; prints a table.
#include "ZelvorCore/CaptureManifest.hpp"
#include "ZelvorCore/DiagnosticsBuffer.hpp"
#include "ZelvorReportInput/CaptureReviewPreparation.hpp"

#include <cstdio>
#include <string>

using namespace zelvor;

namespace {

constexpr double kHostStart = 81234.567890123456;
constexpr double kClipSeconds = 59.93333333333333;

DiagnosticEnvironment environment() {
    DiagnosticEnvironment environment;
    environment.osVersion = "6.12.38";
    environment.osBuild = "#1 SMP PREEMPT_DYNAMIC Debian 6.12.38-1 (2025-07-16)";
    environment.appVersion = "0.1.0";
    environment.appBuild = "100";
    environment.hardwareClass = "PC";
    environment.hardwareModel = "ThinkPad X1 Carbon Gen 11 (21HMCTO1WW)";
    environment.processArchitecture = "x86_64";
    environment.physicalMemoryBytes = 68'719'476'736ULL;
    return environment;
}

// Every history full: a change every 0.45 s, each in its longest form.
CaptureDiagnostics fullDiagnostics(int changes) {
    DiagnosticsBuffer buffer(60, 127);
    SystemState system;
    system.lowPowerMode = false;
    system.thermalState = SystemState::Thermal::serious;
    buffer.start(kHostStart, system);
    using Interface = NetworkPathState::Interface;
    for (int i = 0; i < changes; ++i) {
        const double time = kHostStart + 0.3 + i * 0.4512345678901234;
        NetworkPathState network;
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
    const double clipStart = kHostStart + 0.2000001234567;
    return buffer.snapshot(clipStart, clipStart + kClipSeconds, environment());
}

CaptureManifest manifest(int changes, int gaps) {
    CaptureManifest manifest;
    manifest.captureId = "3f2c9a4e-1b7d-4c8e-9a0f-5d6e7f8a9b0c";
    manifest.capturedAt = "2026-03-01T12:00:00Z";
    manifest.requestedSeconds = 60;
    manifest.actualSeconds = kClipSeconds;
    manifest.endedBeforeTriggerSeconds = 0.06666666666666667;
    manifest.source = CaptureSource{"display", 4294967295U, 1920, 1080};
    for (int i = 0; i < gaps; ++i) {
        const double start = 0.1234567890123456 + i * 0.2341234567890123;
        manifest.gaps.push_back(
            CaptureGap{start, start + 0.06666666666666667, "The hardware encoder dropped a frame."});
    }
    manifest.codec = std::string(CaptureManifest::codecH264);
    manifest.framesPerSecond = 15;
    manifest.encodedFrameCount = 899;
    manifest.bufferedBytes = 31'457'280;
    manifest.selection = std::string(CaptureManifest::selectionDescription);
    manifest.networkCapture = std::string(CaptureManifest::networkCaptureDescription);
    if (changes >= 0) manifest.diagnostics = fullDiagnostics(changes);
    manifest.captureBackend = CaptureBackend::screenCaptureKit;
    return manifest;
}

void report(const char* name, int changes, int gaps) {
    const CaptureManifest m = manifest(changes, gaps);
    const std::string pretty = m.encoded();
    const std::size_t compact = encodeJson(m.toJson()).size();
    const std::size_t network = m.diagnostics ? m.diagnostics->networkPath.samples.size() : 0;
    const std::size_t system = m.diagnostics ? m.diagnostics->systemState.samples.size() : 0;
    const CaptureManifest fitted = m.fittedForReaders();
    std::printf("%-44s samples %3zu/%3zu gaps %3d  pretty %6zu  compact %6zu  %-8s  as written %6zu bytes, %3zu gaps\n",
                name, network, system, gaps, pretty.size(), compact, pretty.size() > 32'768 ? "too big" : "fits",
                fitted.encoded().size(), fitted.gaps.size());
}

} // namespace

int main() {
    std::printf("Readers refuse a manifest over %lld bytes.\n",
                static_cast<long long>(CaptureReviewPreparation::maximumManifestBytes));
    report("no diagnostics, no gaps", -1, 0);
    report("quiet recording (no changes)", 0, 0);
    report("10 changes per history", 10, 0);
    report("40 changes per history", 40, 0);
    report("60 changes per history", 60, 0);
    report("full histories (127 changes each)", 127, 0);
    report("no diagnostics, 128 gaps", -1, 128);
    report("no diagnostics, 256 gaps (the engine's list)", -1, 256);
    report("full histories and 256 gaps", 127, 256);
    int largest = 0;
    while (largest < 127 && manifest(largest + 1, 0).encoded().size() <= 32'768) ++largest;
    std::printf("Most changes per history that still fit: %d (of the 127 a history keeps).\n", largest);
    int gaps = 0;
    while (gaps < 256 && manifest(-1, gaps + 1).encoded().size() <= 32'768) ++gaps;
    std::printf("Most gaps that still fit without diagnostics: %d (the engine keeps 256; rebasing takes 128).\n", gaps);
    return 0;
}
