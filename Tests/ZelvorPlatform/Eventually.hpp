#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace zelvor::test {

// What a watcher thread hands over, kept for the test thread to wait on. The
// deadline only bounds a failing test; a passing one never waits it out.
template <class T>
class Handover {
public:
    static constexpr std::chrono::seconds kDeadline{20};

    void push(T value) {
        {
            const std::lock_guard lock(mutex_);
            values_.push_back(std::move(value));
        }
        changed_.notify_all();
    }

    // Waits until the latest value satisfies the predicate; that value, or
    // absent when the deadline passed first.
    template <class Predicate>
    std::optional<T> waitForLatest(Predicate predicate) {
        std::unique_lock lock(mutex_);
        const bool met = changed_.wait_for(lock, kDeadline, [&] { return !values_.empty() && predicate(values_.back()); });
        if (!met) return std::nullopt;
        return values_.back();
    }

    std::vector<T> values() const {
        const std::lock_guard lock(mutex_);
        return values_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<T> values_;
};

} // namespace zelvor::test
