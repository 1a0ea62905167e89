#pragma once
#include "ZelvorPlatform/Async/Promise.hpp"
#include "ZelvorPlatform/Async/Task.hpp"

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace zelvor {

// File work of the review, run away from the main executor.
struct BackgroundFileWork {
    BackgroundFileWork() = delete;

    // Runs fn on `worker` and settles with its result or exception. Called
    // from inside a task: when that task is cancelled, the work is too (it
    // does not start, and its result is dropped with a CancellationError).
    // fn itself is not interrupted. The caller checks its own cancellation
    // once the result is back.
    template <class F>
    static Task<std::invoke_result_t<F&>> run(const ExecutorRef& worker, F fn) {
        using Result = std::invoke_result_t<F&>;
        Promise<Result> done;
        const Task<Result> task = done.task();
        auto registration = std::make_shared<std::optional<CancellationRegistration>>(
            onCurrentTaskCancelled([task] { task.cancel(); }));
        if (!*registration && isCancelled()) task.cancel();
        worker.post([fn = std::move(fn), done, registration]() mutable {
            try {
                if (done.isCancelled()) throw CancellationError();
                if constexpr (std::is_void_v<Result>) {
                    fn();
                    if (done.isCancelled()) throw CancellationError();
                    done.resolve();
                } else {
                    Result result = fn();
                    if (done.isCancelled()) throw CancellationError();
                    done.resolve(std::move(result));
                }
            } catch (...) {
                done.reject(std::current_exception());
            }
            registration->reset();
        });
        return task;
    }
};

// Cancels `task` when the task running the calling code is cancelled. Keep
// the returned registration while awaiting `task`.
template <class T>
std::optional<CancellationRegistration> cancelWithCurrentTask(const Task<T>& task) {
    auto registration = onCurrentTaskCancelled([task] { task.cancel(); });
    if (!registration && isCancelled()) task.cancel();
    return registration;
}

} // namespace zelvor
