/*
 * Turns platform readings into entries of the network and system histories. Starting opens a
 * buffer generation and gives both watches handlers that carry it; a handler posts to the queue,
 * where its update is recorded if that generation is still current. Network changes come through
 * their watch alone, while system state is also read at start and on advance ticks. Clearing or
 * stopping resets the buffer, which leaves updates still in the queue with an outdated generation.
 */
#include "ZelvorCore/Diagnostics/DiagnosticsCollector.hpp"

#include <array>

namespace zelvor {
namespace {

using Interface = NetworkPathState::Interface;
using Kind = NetworkPath::InterfaceType;

// The order every path lists its interfaces in, whatever order the platform used.
constexpr std::array<std::pair<Kind, Interface>, 5> kInterfaceOrder{{
    {Kind::wifi, Interface::wifi},
    {Kind::wiredEthernet, Interface::wiredEthernet},
    {Kind::cellular, Interface::cellular},
    {Kind::loopback, Interface::loopback},
    {Kind::other, Interface::other},
}};

} // namespace

// The collector holds the lasting strong reference to the anchor, so the anchor expires with it
// and updates still queued then find nothing to lock.
DiagnosticsCollector::DiagnosticsCollector(Executor& queue, double maximumDuration, DiagnosticsProbes probes)
    : queue_(queue), probes_(std::move(probes)), buffer_(maximumDuration, kEntriesPerHistory),
      anchor_(std::make_shared<Anchor>(Anchor{this})) {}

DiagnosticsCollector::~DiagnosticsCollector() { cancelObservers(); }

void DiagnosticsCollector::start() {
    // The old watches go before the new generation opens, so two sets never run side by side.
    cancelObservers();
    const std::int64_t generation = buffer_.start(queue_.now(), SystemState::unknown());
    const std::weak_ptr<Anchor> weak = anchor_;
    const ExecutorRef queue = queue_.ref();
    // Set before the first reading below, which would otherwise return early. It stays true even
    // when a probe gives no watch, so thermal readings continue without one.
    observing_ = true;

    networkWatch_ = probes_.watchNetworkPath([queue, weak, generation](const NetworkPath& path) {
        queue.post([weak, generation, path] {
            if (const auto anchor = weak.lock()) anchor->collector->recordPath(generation, path);
        });
    });
    // The reported value is ignored: once on the queue, the current value is read back from the
    // watch together with the thermal level.
    powerWatch_ = probes_.watchPowerSaving([queue, weak, generation](bool) {
        queue.post([weak, generation] {
            if (const auto anchor = weak.lock()) anchor->collector->recordSystemState(generation, anchor->collector->queue_.now());
        });
    });
    recordSystemState(generation, queue_.now());
}

void DiagnosticsCollector::advance(double time) {
    if (!buffer_.isMonitoring()) return;
    buffer_.network().advance(time);
    // A reading at 100 makes the next one due at 105; a tick at 104.9 just advances the history. A
    // due reading records at the same time instead of advancing.
    const bool thermalDue = !lastThermalReading_ || time - *lastThermalReading_ >= kThermalReadingInterval;
    if (observing_ && thermalDue)
        recordSystemState(buffer_.generation(), time);
    else
        buffer_.system().advance(time);
}

void DiagnosticsCollector::clear() {
    // Read before the reset, which turns monitoring off.
    const bool wasMonitoring = buffer_.isMonitoring();
    cancelObservers();
    buffer_.reset();
    if (wasMonitoring) start();
}

void DiagnosticsCollector::stop() {
    cancelObservers();
    buffer_.reset();
}

// After this, a path update already queued is still recorded while its generation stands, but a
// system update is not, because that one also checks observing_.
void DiagnosticsCollector::cancelObservers() {
    networkWatch_.reset();
    powerWatch_.reset();
    observing_ = false;
    lastThermalReading_.reset();
}

CaptureDiagnostics DiagnosticsCollector::snapshot(double start, double end) const {
    const DiagnosticsBuffer copy = buffer_;
    return copy.snapshot(start, end, probes_.environment());
}

NetworkPathState DiagnosticsCollector::networkState(const NetworkPath& path) {
    NetworkPathState state;
    switch (path.status) {
    case NetworkPath::Status::satisfied: state.status = NetworkPathState::Status::satisfied; break;
    case NetworkPath::Status::unsatisfied: state.status = NetworkPathState::Status::unsatisfied; break;
    case NetworkPath::Status::requiresConnection: state.status = NetworkPathState::Status::requiresConnection; break;
    // An unrecognised status drops the interfaces and flags as well.
    default: return NetworkPathState::unknown();
    }
    // A path using cellular and wifi is listed as wifi, cellular, so equal sets of interfaces give
    // equal lists.
    for (const auto& [kind, interface] : kInterfaceOrder)
        if (path.usesInterfaceType(kind)) state.interfaceTypes.push_back(interface);
    state.isExpensive = path.isExpensive;
    state.isConstrained = path.isConstrained;
    return state;
}

SystemState::Thermal DiagnosticsCollector::thermalState(ThermalLevel level) {
    switch (level) {
    case ThermalLevel::nominal: return SystemState::Thermal::nominal;
    case ThermalLevel::fair: return SystemState::Thermal::fair;
    case ThermalLevel::serious: return SystemState::Thermal::serious;
    case ThermalLevel::critical: return SystemState::Thermal::critical;
    default: return SystemState::Thermal::unknown;
    }
}

bool DiagnosticsCollector::isCurrent(std::int64_t generation) const {
    return buffer_.isMonitoring() && buffer_.generation() == generation;
}

void DiagnosticsCollector::recordPath(std::int64_t generation, const NetworkPath& path) {
    const NetworkPathState state = networkState(path);
    const double time = queue_.now();
    if (isCurrent(generation)) buffer_.network().record(state, time);
}

// Checked before reading, so an update of an older generation touches
// neither the sysfs zones nor a watch that is already gone; with the
// watches gone there is nothing to read.
void DiagnosticsCollector::recordSystemState(std::int64_t generation, double time) {
    if (!isCurrent(generation) || !observing_) return;
    buffer_.system().record(observeSystemState(), time);
    lastThermalReading_ = time;
}

SystemState DiagnosticsCollector::observeSystemState() const {
    SystemState state;
    // Without a power watch the mode is absent, and the thermal level is still read.
    state.lowPowerMode = powerWatch_ ? powerWatch_->powerSaver() : std::nullopt;
    state.thermalState = thermalState(probes_.readThermal());
    return state;
}

} // namespace zelvor
