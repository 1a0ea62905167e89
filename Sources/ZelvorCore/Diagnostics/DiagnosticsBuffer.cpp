/*
 * Keeps network and system histories on one clock and cuts both to a clip's interval on request. A
 * start clears both timelines before seeding them, and a snapshot copies the selected entries into
 * channels without altering the history.
 */
#include "ZelvorCore/Diagnostics/DiagnosticsBuffer.hpp"

#include <cmath>

namespace zelvor {

template class DiagnosticTimeline<NetworkPathState>;
template class DiagnosticTimeline<SystemState>;

namespace {

DiagnosticChannel<NetworkPathSample> networkChannel(const DiagnosticsBuffer::NetworkTimeline::Selection& selection) {
    DiagnosticChannel<NetworkPathSample> channel;
    channel.historyTruncated = selection.truncated;
    channel.samples.reserve(selection.entries.size());
    // Values are matched to fields by position. The last two flags share a type, so swapping them
    // would still compile.
    for (const auto& entry : selection.entries)
        channel.samples.push_back(NetworkPathSample{entry.time, entry.observedAt, entry.value.status,
                                                    entry.value.interfaceTypes, entry.value.isExpensive,
                                                    entry.value.isConstrained});
    return channel;
}

DiagnosticChannel<SystemStateSample> systemChannel(const DiagnosticsBuffer::SystemTimeline::Selection& selection) {
    DiagnosticChannel<SystemStateSample> channel;
    channel.historyTruncated = selection.truncated;
    channel.samples.reserve(selection.entries.size());
    for (const auto& entry : selection.entries)
        channel.samples.push_back(
            SystemStateSample{entry.time, entry.observedAt, entry.value.lowPowerMode, entry.value.thermalState});
    return channel;
}

} // namespace

DiagnosticsBuffer::DiagnosticsBuffer(double maximumDuration, int maximumEntries)
    : network_(maximumDuration, maximumEntries, NetworkPathState::unknown()),
      system_(maximumDuration, maximumEntries, SystemState::unknown()) {}

void DiagnosticsBuffer::reset() {
    monitoring_ = false;
    // The count grows on each reset, including the one inside start, so every start returns a new
    // number.
    ++generation_;
    network_.reset();
    system_.reset();
}

std::int64_t DiagnosticsBuffer::start(double time, const SystemState& state) {
    reset();
    if (!std::isfinite(time)) return generation_;
    monitoring_ = true;
    network_.start(time);
    system_.start(time);
    // Must follow the timeline's start, since an unstarted timeline ignores records. At the same
    // time, a state other than the placeholder replaces it, leaving one entry.
    system_.record(state, time);
    return generation_;
}

// Times come out relative to start. An interval that is empty or reversed gives channels without
// samples.
CaptureDiagnostics DiagnosticsBuffer::snapshot(double start, double end,
                                               const DiagnosticEnvironment& environment) const {
    CaptureDiagnostics diagnostics;
    diagnostics.environment = environment;
    diagnostics.networkPath = networkChannel(network_.selection(start, end));
    diagnostics.systemState = systemChannel(system_.selection(start, end));
    return diagnostics;
}

} // namespace zelvor
