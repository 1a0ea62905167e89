#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zelvor {

// A named thread that runs posted jobs one at a time in FIFO order: where the
// screen input source configures, starts and stops its session, whose calls
// block. Jobs still queued when the queue goes run before its thread ends; a
// queue destroyed from one of its own jobs lets its thread wind down alone.
class AVSessionQueue {
public:
    explicit AVSessionQueue(std::string label);
    ~AVSessionQueue();
    AVSessionQueue(const AVSessionQueue&) = delete;
    AVSessionQueue& operator=(const AVSessionQueue&) = delete;

    void post(std::function<void()> job);

private:
    struct Core {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> jobs;
        bool done = false;
    };

    static void run(const std::shared_ptr<Core>& core);

    std::shared_ptr<Core> core_;
    std::thread thread_;
};

} // namespace zelvor
