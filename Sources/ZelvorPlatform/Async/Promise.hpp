#pragma once
#include "ZelvorPlatform/Async/Task.hpp"

#include <concepts>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace zelvor {

// The bridge from callback APIs to tasks: a Promise is fulfilled at most once,
// from any thread, and its task() settles then, resuming every task that
// awaits it on that task's own executor. Copies share one promise; when the
// last copy goes unfulfilled, the task settles with AbandonedTaskError, so an
// awaiting task never hangs on a callback that was dropped.
//
//   Task<EncodedFrame> encode(Frame frame) {
//       co_return co_await withContinuation<EncodedFrame>([&](Promise<EncodedFrame> done) {
//           encoder.submit(frame, [done](EncodedFrame out) { done.resolve(std::move(out)); },
//                                 [done](std::exception_ptr e) { done.reject(e); });
//       });
//   }
template <class T>
class Promise {
public:
    Promise() : link_(std::make_shared<Link>()) {}

    Task<T> task() const { return Task<T>(link_->state); }

    // False when the promise was fulfilled before.
    bool resolve(detail::Stored<T> value) const
        requires(!std::is_void_v<T>)
    {
        return link_->state->resolve(std::move(value));
    }
    bool resolve() const
        requires(std::is_void_v<T>)
    {
        return link_->state->resolve(detail::Empty{});
    }
    bool reject(std::exception_ptr error) const { return link_->state->reject(std::move(error)); }
    template <class E>
        requires(!std::same_as<std::remove_cvref_t<E>, std::exception_ptr>)
    bool reject(E&& error) const {
        return reject(std::make_exception_ptr(std::forward<E>(error)));
    }

    bool isSettled() const { return link_->state->isSettled(); }
    // True once the task was cancelled: the producer may stop early.
    bool isCancelled() const { return link_->state->cancellation()->isCancelled(); }

private:
    struct Link {
        std::shared_ptr<detail::TaskState<T>> state = std::make_shared<detail::TaskState<T>>();
        Link() = default;
        Link(const Link&) = delete;
        Link& operator=(const Link&) = delete;
        ~Link() { state->abandon("The operation ended without delivering its result."); }
    };
    std::shared_ptr<Link> link_;
};

// Calls start with a fresh Promise and returns the promise's task; an
// exception thrown by start becomes the task's outcome.
template <class T, class F>
Task<T> withContinuation(F&& start) {
    Promise<T> promise;
    Task<T> task = promise.task();
    try {
        std::forward<F>(start)(promise);
    } catch (...) {
        promise.reject(std::current_exception());
    }
    return task;
}

// Runs fn as a job on `executor` and settles with its result or exception:
// work confined to another queue, awaited from a task. Captures in fn live
// until the job has run.
template <class F>
Task<std::invoke_result_t<F&>> runOn(Executor& executor, F fn) {
    using Result = std::invoke_result_t<F&>;
    Promise<Result> done;
    executor.post([fn = std::move(fn), done]() mutable {
        try {
            if constexpr (std::is_void_v<Result>) {
                fn();
                done.resolve();
            } else {
                done.resolve(fn());
            }
        } catch (...) {
            done.reject(std::current_exception());
        }
    });
    return done.task();
}

} // namespace zelvor
