/*
 * Lets a movie export end once, by whichever comes first: a failure while feeding, the end of
 * finalizing, or the deadline. These routes meet in resolve, which must run on the export's queue,
 * so the phase alone picks the winner and a later arrival is dropped. The timer and the finishing
 * callback hold the operation weakly, so neither keeps it alive.
 */
#include "ZelvorCore/Saving/ExportOperation.hpp"

#include "ZelvorCore/Capture/CaptureError.hpp"

#include <stdexcept>
#include <string>
#include <utility>

namespace zelvor {

ExportOperation::ExportOperation(Executor& queue, Action cancelWriting, Completion completion)
    : queue_(queue), cancelWriting_(std::move(cancelWriting)), completion_(std::move(completion)) {}

std::shared_ptr<ExportOperation> ExportOperation::make(Executor& queue, double timeout,
                                                       DeadlineScheduler scheduleDeadline, Action cancelWriting,
                                                       Completion completion) {
    // The constructor is private, which rules out std::make_shared here.
    std::shared_ptr<ExportOperation> operation(
        new ExportOperation(queue, std::move(cancelWriting), std::move(completion)));
    operation->requireQueue("created");
    std::weak_ptr<ExportOperation> weak = operation;
    operation->cancelDeadline_ = scheduleDeadline(queue, timeout, [weak] {
        if (auto self = weak.lock())
            self->resolve(std::make_exception_ptr(CaptureError::unavailable(
                              "Movie export timed out. The draft was removed; try capturing again.")),
                          true);
    });
    return operation;
}

ExportOperation::~ExportOperation() {
    // After resolve the action is already empty, so this disarms the timer just for an operation
    // dropped without an answer; the completion is not called from here.
    if (cancelDeadline_) cancelDeadline_();
}

void ExportOperation::resolve(Result result, bool cancelWriter) {
    requireQueue("resolved");
    if (phase_ == Phase::finished) return;
    // Set before the callbacks run, so one that calls resolve again returns at the check above
    // instead of answering twice.
    phase_ = Phase::finished;
    if (Action cancelDeadline = std::exchange(cancelDeadline_, nullptr)) cancelDeadline();
    Action cancelWriting = std::exchange(cancelWriting_, nullptr);
    // With the callbacks moved into locals, nothing after this line reads a member, and whatever
    // they captured is released when this call returns.
    Completion completion = std::exchange(completion_, nullptr);
    // The writer stops before the caller hears: the caller removes the
    // directory the writer writes into.
    if (cancelWriter && cancelWriting) cancelWriting();
    if (completion) completion(std::move(result));
}

void ExportOperation::finalize(std::function<void(Action finished)> start, std::function<Result()> result) {
    requireQueue("finalized");
    if (phase_ != Phase::feeding) return;
    phase_ = Phase::finalizing;
    std::weak_ptr<ExportOperation> weak = weak_from_this();
    ExecutorRef queue = queue_.ref();
    start([weak, queue, result = std::move(result)] {
        queue.post([weak, result] {
            // The lock is taken inside the posted job, not on the thread that called back, so a
            // last reference is dropped on the queue.
            auto self = weak.lock();
            // A deadline that fired meanwhile has answered already.
            if (self && self->phase_ == Phase::finalizing) self->resolve(result(), false);
        });
    });
}

ExportOperation::Action ExportOperation::scheduleDeadline(Executor& queue, double timeout, Action expired) {
    TimerHandle timer = queue.after(timeout, [expired = std::move(expired)] { expired(); });
    return [timer] { timer.cancel(); };
}

void ExportOperation::requireQueue(const char* operation) const {
    if (!queue_.isCurrent())
        throw std::logic_error(std::string("An export operation is ") + operation + " only on its queue.");
}

} // namespace zelvor
