#pragma once
// The thread of a stand-in daemon on a private bus: it opens its connection,
// lets the daemon register its objects and name, then answers calls until it
// is destroyed; other threads hand it work that needs the connection.

#include "ZelvorPlatform/Async/WakeSignal.hpp"
#include "ZelvorPlatform/System/BusConnection.hpp"
#include "ZelvorPlatform/System/WatcherPoll.hpp"

#include <systemd/sd-bus.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zelvor::test {

class FakeBusService {
public:
    using Open = std::function<BusConnection()>;
    // Registers the daemon's objects (floating slots, owned by the connection)
    // and its name; false when it could not.
    using Setup = std::function<bool(sd_bus*)>;

    // Returns once the setup has run on the service's thread.
    FakeBusService(Open open, Setup setup) {
        std::promise<void> started;
        auto startedFuture = started.get_future();
        thread_ = std::thread([this, open = std::move(open), setup = std::move(setup), &started] {
            BusConnection bus = open();
            ready_ = bus && setup(bus.get());
            started.set_value();
            if (ready_) serve(bus);
        });
        startedFuture.wait();
    }
    ~FakeBusService() {
        stop_.raise();
        thread_.join();
    }
    FakeBusService(const FakeBusService&) = delete;
    FakeBusService& operator=(const FakeBusService&) = delete;

    bool ready() const { return ready_; }

    // Runs `work` on the service's thread and returns once what it sent is flushed.
    void perform(std::function<void(sd_bus*)> work) {
        std::promise<void> done;
        auto doneFuture = done.get_future();
        {
            const std::lock_guard lock(mutex_);
            work_.push_back([work = std::move(work), &done](sd_bus* bus) {
                work(bus);
                sd_bus_flush(bus);
                done.set_value();
            });
        }
        wake_.raise();
        doneFuture.wait();
    }

private:
    void serve(BusConnection& bus) {
        for (;;) {
            bus.processPending();
            pollfd entries[2] = {{bus.fd(), bus.events(), 0}, {wake_.fileDescriptor(), POLLIN, 0}};
            if (!pollUnlessStopped(entries, stop_, bus.timeoutMilliseconds())) return;
            if (entries[1].revents == 0) continue;
            wake_.clear();
            std::vector<std::function<void(sd_bus*)>> work;
            {
                const std::lock_guard lock(mutex_);
                work.swap(work_);
            }
            for (auto& job : work) job(bus.get());
        }
    }

    std::atomic<bool> ready_ = false;
    std::mutex mutex_;
    std::vector<std::function<void(sd_bus*)>> work_;
    WakeSignal wake_;
    WakeSignal stop_;
    std::thread thread_;
};

} // namespace zelvor::test
