#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelvor::testing {

// Real-time limit for waits on other threads: generous, since other builds
// load the machine. Tests never assert on elapsed time, only on what happened.
inline constexpr double kPatienceSeconds = 30;

// Polls until the condition holds or the patience runs out.
inline bool eventually(const std::function<bool()>& condition, double seconds = kPatienceSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// What happened, in order, written from any thread.
class EventLog {
public:
    void add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return events_.size();
    }
    bool contains(const std::string& event) const {
        std::lock_guard lock(mutex_);
        for (const auto& e : events_)
            if (e == event) return true;
        return false;
    }
    bool waitForSize(std::size_t count, double seconds = kPatienceSeconds) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                                 [&] { return events_.size() >= count; });
    }
    bool waitFor(const std::string& event, double seconds = kPatienceSeconds) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            for (const auto& e : events_)
                if (e == event) return true;
            return false;
        });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> events_;
};

// Tells when it has been destroyed: put one in a capture or a coroutine's
// locals to see that they were released.
struct Sentinel {
    using Flag = std::shared_ptr<std::atomic<bool>>;
    explicit Sentinel(Flag destroyed_) : destroyed(std::move(destroyed_)) {}
    Sentinel(const Sentinel&) = delete;
    Sentinel& operator=(const Sentinel&) = delete;
    ~Sentinel() { destroyed->store(true); }
    static Flag flag() { return std::make_shared<std::atomic<bool>>(false); }
    Flag destroyed;
};

} // namespace zelvor::testing
