/*
 * Builds oversized capture manifests from two numbers, the count of history changes and the count
 * of gaps. busiestDiagnostics records alternating network and system states in a DiagnosticsBuffer
 * and takes a snapshot of it. busiestManifest fills in the remaining fields with long values, adds
 * the gaps and attaches that snapshot.
 */
#pragma once
// The largest manifests the recorder can write: every history change in its
// longest form, and as many gaps as asked. Shared by tests and the size bench.
#include "ZelvorCore/Capture/CaptureManifest.hpp"
#include "ZelvorCore/Diagnostics/DiagnosticsBuffer.hpp"

namespace zelvor::test {

inline constexpr double kHostStart = 1000;

// Every history full, each sample in its longest form.
inline CaptureDiagnostics busiestDiagnostics(int changes) {
    DiagnosticsBuffer buffer(60, 127);
    buffer.start(kHostStart, SystemState::unknown());
    using Interface = NetworkPathState::Interface;
    for (int i = 0; i < changes; ++i) {
        // The long fraction gives the times many digits. Up to 133 changes fall before the end of
        // the snapshot: the last of them is at about 59.86 s, and the snapshot ends at about 60.13
        // s.
        const double time = kHostStart + 0.3 + i * 0.4512345678901234;
        NetworkPathState network;
        // The parity of i flips the status here and the other alternating fields below, so two
        // neighbouring records are never equal.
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
    return buffer.snapshot(kHostStart + 0.2000001234567, kHostStart + 60.1333333, environment);
}

inline CaptureManifest busiestManifest(int changes, int gaps) {
    CaptureManifest m;
    m.captureId = "3f2c9a4e-1b7d-4c8e-9a0f-5d6e7f8a9b0c";
    m.capturedAt = "2026-03-01T12:00:00Z";
    m.requestedSeconds = 60;
    m.actualSeconds = 59.93333333333333;
    m.source = CaptureSource{"display", 4294967295u, 1920, 1080};
    // Gaps start about 0.233 s apart and last 0.1 s, so they never overlap. Every third one,
    // starting with the first, gets the longer reason.
    for (int i = 0; i < gaps; ++i)
        m.gaps.push_back({i * 0.23333333333333 + 0.0123456789, i * 0.23333333333333 + 0.1123456789,
                          i % 3 ? "Screen capture dropped a frame." : "Video encoding recovery delayed a frame."});
    m.codec = std::string(CaptureManifest::codecH264);
    m.framesPerSecond = 15;
    m.encodedFrameCount = 899;
    m.bufferedBytes = 123456789;
    m.selection = std::string(CaptureManifest::selectionDescription);
    m.networkCapture = std::string(CaptureManifest::networkCaptureDescription);
    // A negative count leaves the diagnostics out altogether, while 0 still attaches a snapshot,
    // just without recorded changes.
    if (changes >= 0) m.diagnostics = busiestDiagnostics(changes);
    m.captureBackend = CaptureBackend::screenCaptureKit;
    return m;
}

} // namespace zelvor::test
