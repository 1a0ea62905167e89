#pragma once
#include "ZelvorPlatform/Async/Executor.hpp"

#include <exception>
#include <functional>
#include <memory>

namespace zelvor {

// The one-shot guard of a movie export: a deadline, and exactly one answer to
// the caller. Confined to the export queue: every change happens on it, so
// the answer needs no lock.
class ExportOperation : public std::enable_shared_from_this<ExportOperation> {
public:
    enum class Phase { feeding, finalizing, finished };

    using Action = std::function<void()>;
    // An export's outcome: null for success, else the error to throw.
    using Result = std::exception_ptr;
    using Completion = std::function<void(Result)>;
    // Arms a one-shot timer on the queue and returns the action that disarms it.
    using DeadlineScheduler = std::function<Action(Executor& queue, double timeout, Action expired)>;

    // On the queue: starts in feeding with its deadline armed. When the
    // deadline passes before a result, the caller is answered with the
    // timed-out error and the writer is abandoned.
    static std::shared_ptr<ExportOperation> make(Executor& queue, double timeout, DeadlineScheduler scheduleDeadline,
                                                 Action cancelWriting, Completion completion);
    ~ExportOperation();
    ExportOperation(const ExportOperation&) = delete;
    ExportOperation& operator=(const ExportOperation&) = delete;

    // On the queue: answers the caller, unless it was answered before. When
    // cancelWriter holds, the writer is abandoned first, so the caller hears
    // of the failure only once the writer has stopped touching the file.
    void resolve(Result result, bool cancelWriter);

    // On the queue, only while feeding: moves to finalizing and runs start,
    // handing it the callback to invoke (on any thread) when writing has
    // finished. That callback resolves with result() if the operation is
    // still finalizing by the time it reaches the queue.
    void finalize(std::function<void(Action finished)> start, std::function<Result()> result);

    // A one-shot timer on the queue, due `timeout` seconds from now.
    static Action scheduleDeadline(Executor& queue, double timeout, Action expired);

    Phase phase() const { return phase_; }

private:
    ExportOperation(Executor& queue, Action cancelWriting, Completion completion);
    void requireQueue(const char* operation) const;

    Executor& queue_;
    Phase phase_ = Phase::feeding;
    Action cancelDeadline_;
    Action cancelWriting_;
    Completion completion_;
};

} // namespace zelvor
