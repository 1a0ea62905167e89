#pragma once
#include "ZelvorHosted/Telemetry/NativeReliabilityEvent.hpp"
#include "ZelvorHosted/Telemetry/NativeTelemetryBatch.hpp"
#include "ZelvorPlatform/Async/Executor.hpp"
#include "ZelvorPlatform/Async/Task.hpp"
#include "ZelvorPlatform/Files/Uuid.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zelvor {

// Queues reliability events in memory and sends them in small, spaced
// batches while the user shares reliability data and the device is signed
// in. Best effort throughout: nothing is written to disk, a failed batch is
// lost, and no failure reaches the user.
//
// Confined to the main executor: create it, call it and destroy it there; its
// one send task runs there too. A change of the sharing choice, the sign-in
// or the hosted session discards the queue and cancels the send task; the
// task itself checks the session revision it was started for after each wait,
// so a batch of an old session never re-arms the recorder of a new one. The
// task holds the recorder only through its lifetime token, so a recorder
// destroyed meanwhile is simply not touched again.
class NativeTelemetry {
public:
    static constexpr std::size_t maximumQueued = 40;

    // Delivers one batch; throws when it could not.
    using Sender = std::function<Task<>(NativeTelemetryBatch batch)>;

    // Recording is off for good when `build` is 0 or less. `delaySeconds` is
    // how long an event waits before its batch goes; `minimumIntervalSeconds`
    // the least time between the starts of two batches.
    NativeTelemetry(const Executor& main, std::int64_t build, std::int64_t osMajor, double delaySeconds,
                    double minimumIntervalSeconds, Sender sender);
    ~NativeTelemetry();
    NativeTelemetry(const NativeTelemetry&) = delete;
    NativeTelemetry& operator=(const NativeTelemetry&) = delete;

    // The sharing choice, the sign-in state and the hosted session revision;
    // any change of the three discards what is waiting.
    void configure(bool enabled, bool connected, const Uuid& session);
    // Queues the event (the oldest is dropped beyond 40) and arranges sending.
    void record(NativeReliabilityEvent event, std::optional<double> durationMs = std::nullopt);

    const std::deque<NativeTelemetryRecord>& queued() const { return queued_; }
    bool hasSendTask() const { return static_cast<bool>(task_); }
    const std::string& architecture() const { return architecture_; }

    // The machine's architecture as the kernel names it ("x86_64", "aarch64"...).
    static std::string hostArchitecture();
    // The kernel's major version, the operating system's version here; 0 when unknown.
    static std::int64_t hostOperatingSystemMajor();

private:
    using Lifetime = std::weak_ptr<NativeTelemetry*>;
    static NativeTelemetry* alive(const Lifetime& lifetime);

    void schedule();
    NativeTelemetryBatch takeBatch();
    static Task<> runSend(Lifetime lifetime, Uuid revision, double startAt);

    const Executor& main_;
    const Sender sender_;
    const std::int64_t build_;
    const std::int64_t osMajor_;
    const std::string architecture_;
    const double delay_;
    const double minimumInterval_;
    std::optional<double> nextAttempt_;
    Task<> task_;
    Uuid revision_;
    bool connected_ = false;
    bool enabled_ = false;
    std::deque<NativeTelemetryRecord> queued_;
    std::shared_ptr<NativeTelemetry*> lifetime_;
};

} // namespace zelvor
