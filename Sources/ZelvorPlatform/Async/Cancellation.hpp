#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zelvor {

// Thrown where cancelled work stops: checkCancellation() in a cancelled task
// and a sleep that a cancellation woke (or that began after it).
class CancellationError : public std::runtime_error {
public:
    CancellationError() : std::runtime_error("The operation was cancelled.") {}
};

class CancellationState;

// Keeps a handler registered with a CancellationState; destroying it (or
// reset()) removes the handler. Movable, not copyable.
class CancellationRegistration {
public:
    CancellationRegistration() = default;
    CancellationRegistration(CancellationRegistration&& other) noexcept;
    CancellationRegistration& operator=(CancellationRegistration&& other) noexcept;
    ~CancellationRegistration();
    void reset() noexcept;

private:
    friend class CancellationState;
    CancellationRegistration(std::weak_ptr<CancellationState> state, std::uint64_t id)
        : state_(std::move(state)), id_(id) {}
    std::weak_ptr<CancellationState> state_;
    std::uint64_t id_ = 0;
};

// The cancellation flag of one task, with the handlers that must hear of it
// (a pending sleep, the tasks it started as children). cancel() may be called
// from any thread; handlers run on that thread, once, without a lock held.
class CancellationState : public std::enable_shared_from_this<CancellationState> {
public:
    bool isCancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }
    void cancel();
    // Registers a handler for the cancellation to come; nothing (and the
    // handler dropped) when the flag is already set: the caller acts on it.
    std::optional<CancellationRegistration> onCancel(std::function<void()> handler);

private:
    friend class CancellationRegistration;
    void remove(std::uint64_t id) noexcept;

    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> handlers_;
    std::uint64_t nextId_ = 1;
};

} // namespace zelvor
