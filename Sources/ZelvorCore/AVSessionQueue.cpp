/*
 * Runs posted jobs one at a time, in order, on a single thread. The queue state is shared with
 * that thread, so it survives the queue object.
 */
#include "ZelvorCore/AVSessionQueue.hpp"

#include <pthread.h>
#include <utility>

namespace zelvor {

AVSessionQueue::AVSessionQueue(std::string label) : core_(std::make_shared<Core>()) {
    thread_ = std::thread([core = core_, label = std::move(label)] {
        // The kernel keeps 15 characters of a thread's name.
        pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
        run(core);
    });
}

AVSessionQueue::~AVSessionQueue() {
    {
        std::lock_guard lock(core_->mutex);
        core_->done = true;
    }
    core_->wake.notify_all();
    // A job may destroy its own queue, and a thread cannot join itself; detached, it finishes the
    // remaining jobs and ends.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

void AVSessionQueue::post(std::function<void()> job) {
    {
        std::lock_guard lock(core_->mutex);
        core_->jobs.push_back(std::move(job));
    }
    core_->wake.notify_all();
}

void AVSessionQueue::run(const std::shared_ptr<Core>& core) {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(core->mutex);
            core->wake.wait(lock, [&] { return core->done || !core->jobs.empty(); });
            // Tested instead of done, so jobs posted before destruction still run.
            if (core->jobs.empty()) return;
            job = std::move(core->jobs.front());
            core->jobs.pop_front();
        }
        // Runs outside the lock, so a job can post further jobs.
        job();
    }
}

} // namespace zelvor
