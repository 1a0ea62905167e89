/*
 * Collects reliability events in a bounded queue and hands them to the sender in batches, from one
 * delayed task at a time. record() queues an event and calls schedule(), which starts runSend();
 * that sleeps, takes a batch, sends it and calls schedule() again for what is left. configure()
 * can run while the task is suspended, so the task compares its own revision with the current one
 * before it touches shared state.
 */
#include "ZelvorHosted/Telemetry/NativeTelemetry.hpp"

#include "ZelvorPlatform/System/HostDescription.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

namespace zelvor {

NativeTelemetry::NativeTelemetry(const Executor& main, std::int64_t build, std::int64_t osMajor, double delaySeconds,
                                 double minimumIntervalSeconds, Sender sender)
    : main_(main), sender_(std::move(sender)), build_(build), osMajor_(osMajor), architecture_(hostArchitecture()),
      delay_(delaySeconds), minimumInterval_(minimumIntervalSeconds), revision_(Uuid::random()),
      lifetime_(std::make_shared<NativeTelemetry*>(this)) {}

// A sleeping send task is left to wake and find the recorder gone.
NativeTelemetry::~NativeTelemetry() = default;

NativeTelemetry* NativeTelemetry::alive(const Lifetime& lifetime) {
    const auto locked = lifetime.lock();
    return locked ? *locked : nullptr;
}

void NativeTelemetry::configure(bool enabled, bool connected, const Uuid& session) {
    if (enabled != enabled_ || connected != connected_ || session != revision_) {
        // The handle is emptied as well as cancelled, because schedule() starts nothing while
        // task_ holds a task. A call that changes none of the three values leaves the queue and
        // the pending send as they are.
        task_.cancel();
        task_ = {};
        queued_.clear();
        nextAttempt_.reset();
    }
    enabled_ = enabled;
    connected_ = connected;
    revision_ = session;
}

void NativeTelemetry::record(NativeReliabilityEvent event, std::optional<double> durationMs) {
    if (!enabled_ || !connected_ || build_ <= 0) return;
    if (queued_.size() >= maximumQueued) queued_.pop_front();
    queued_.emplace_back(event, durationMs);
    schedule();
}

void NativeTelemetry::schedule() {
    // A running task takes the new records with it, or re-arms itself.
    if (task_ || queued_.empty()) return;
    const double now = main_.now();
    // The later of the two times wins. With a delay of 5 and an interval of 60, a batch begun at
    // 100 sets nextAttempt_ to 160: scheduling at 120 gives 160, scheduling at 200 gives 205.
    const double startAt = std::max(now + delay_, nextAttempt_.value_or(now));
    task_ = spawn(main_, [lifetime = Lifetime(lifetime_), revision = revision_, startAt]() {
        return runSend(lifetime, revision, startAt);
    });
}

NativeTelemetryBatch NativeTelemetry::takeBatch() {
    // With 40 events queued, 20 go now and 20 stay for the next round, so uploadBody() never sees
    // more than its limit.
    const auto count = static_cast<std::ptrdiff_t>(std::min(queued_.size(), NativeTelemetryBatch::maximumEvents));
    NativeTelemetryBatch batch{1, build_, osMajor_, architecture_, {queued_.begin(), queued_.begin() + count}};
    queued_.erase(queued_.begin(), queued_.begin() + count);
    return batch;
}

Task<> NativeTelemetry::runSend(Lifetime lifetime, Uuid revision, double startAt) {
    NativeTelemetry* self = alive(lifetime);
    if (!self) co_return;
    bool slept = true;
    try {
        co_await sleepFor(startAt - self->main_.now());
    } catch (const CancellationError&) {
        // Cancellation is not passed on; it skips the send and leaves through the checks at the
        // end.
        slept = false;
    }
    if (slept && !isCancelled()) {
        self = alive(lifetime);
        if (!self) co_return;
        // The configure() that changed any of these has discarded this task and the queue already.
        if (self->revision_ != revision || !self->enabled_ || !self->connected_) co_return;
        NativeTelemetryBatch batch = self->takeBatch();
        // Set before the upload, so the interval runs from its start and a failed batch uses it up
        // too.
        self->nextAttempt_ = self->main_.now() + self->minimumInterval_;
        // A copy, so the sender outlives a recorder destroyed during the upload.
        Sender sender = self->sender_;
        try {
            co_await sender(std::move(batch));
        } catch (...) {
            // Best effort: a batch that could not be sent is gone, not retried.
        }
    }
    self = alive(lifetime);
    // A cancelled or outdated task must leave task_ alone, since it may already hold the task
    // started for the new session.
    if (!self || isCancelled() || self->revision_ != revision) co_return;
    // Cleared first, or schedule() would return at once and the remaining events would wait for
    // the next record().
    self->task_ = {};
    self->schedule();
}

std::string NativeTelemetry::hostArchitecture() {
    return HostDescription::probe().machine.value_or("unknown");
}

std::int64_t NativeTelemetry::hostOperatingSystemMajor() {
    const std::optional<std::string> release = HostDescription::probe().kernelRelease;
    if (!release) return 0;
    const std::string numbers = kernelVersionNumbers(*release);
    std::int64_t major = 0;
    // Parsing stops at the first character that is not a digit, so "6.8.0" gives 6; without a
    // leading number major stays 0.
    std::from_chars(numbers.data(), numbers.data() + numbers.size(), major);
    return major;
}

} // namespace zelvor
