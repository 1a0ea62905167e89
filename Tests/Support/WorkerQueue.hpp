#pragma once
// A serial worker thread for tests: stands in for an engine's queue where a
// callback must arrive on another thread than the one producing it.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zelvor::testing {

class WorkerQueue {
public:
    WorkerQueue() : thread_([this] { run(); }) {}
    ~WorkerQueue() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
            ++posted_;
        }
        wake_.notify_all();
    }
    std::function<void(std::function<void()>)> executor() {
        return [this](std::function<void()> task) { post(std::move(task)); };
    }
    // Waits until every task posted before the call has run.
    void drain() {
        std::mutex mutex;
        std::condition_variable ran;
        bool finished = false;
        post([&] {
            std::lock_guard lock(mutex);
            finished = true;
            ran.notify_all();
        });
        std::unique_lock lock(mutex);
        ran.wait(lock, [&] { return finished; });
    }
    int posted() {
        std::lock_guard lock(mutex_);
        return posted_;
    }

private:
    void run() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return done_ || !tasks_.empty(); });
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    int posted_ = 0;
    bool done_ = false;
    std::thread thread_;
};

} // namespace zelvor::testing
