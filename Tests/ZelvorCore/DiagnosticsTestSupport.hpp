/*
 * Lets GoogleTest print diagnostics records as JSON when an assertion fails, and builds ready-made
 * values for other tests to use. The printers sit directly in namespace zelvor because GoogleTest
 * finds PrintTo by argument-dependent lookup, so they have to live beside the types they print;
 * the builders stay apart in the nested test namespace.
 */
#pragma once
#include "ZelvorCore/Diagnostics/CaptureDiagnostics.hpp"
#include "ZelvorCore/Diagnostics/DiagnosticTimeline.hpp"

#include <optional>
#include <ostream>

namespace zelvor {

// Readable failure output for the diagnostics records.
inline void PrintTo(const NetworkPathSample& sample, std::ostream* os) { *os << toJson(sample).dump(); }
inline void PrintTo(const SystemStateSample& sample, std::ostream* os) { *os << toJson(sample).dump(); }
inline void PrintTo(const CaptureDiagnostics& diagnostics, std::ostream* os) { *os << toJson(diagnostics).dump(); }
inline void PrintTo(const DiagnosticEnvironment& environment, std::ostream* os) {
    *os << toJson(environment).dump();
}

// Prints the time, the observed time or a dash, then the value: time 2, no observedAt and value 7
// give {2, -, 7}.
inline void PrintTo(const DiagnosticTimeline<int>::Entry& entry, std::ostream* os) {
    *os << "{" << entry.time << ", ";
    if (entry.observedAt)
        *os << *entry.observedAt;
    else
        *os << "-";
    *os << ", " << entry.value << "}";
}

namespace test {

inline NetworkPathState wifi() {
    return {NetworkPathState::Status::satisfied, {NetworkPathState::Interface::wifi}, false, false};
}

inline NetworkPathState offline() { return {NetworkPathState::Status::unsatisfied, {}, false, false}; }

inline DiagnosticEnvironment sampleEnvironment() {
    DiagnosticEnvironment environment;
    environment.osVersion = "6.1.0";
    environment.osBuild = "1-amd64";
    environment.appVersion = "0.1.0";
    environment.appBuild = "42";
    environment.hardwareClass = "PC";
    environment.hardwareModel = "Standard_PC";
    environment.processArchitecture = "x86_64";
    // 16 GiB, that is 16 * 1024 * 1024 * 1024.
    environment.physicalMemoryBytes = 17179869184ull;
    return environment;
}

} // namespace test
} // namespace zelvor
