/*
 * Plays the login manager for one client. The constructor connects, publishes both objects and
 * takes the name before it starts the thread, so those failures throw in the test's own thread.
 * After that only serve() and the callbacks it runs touch bus_, because a connection must not be
 * used from two threads at once; announceSleep and setActive therefore queue their work through
 * post(). The inhibitors, the queue and the refusal flag are shared under mutex_.
 */
#pragma once
// A logind stand-in on a private bus, served from a thread of its own: the
// manager's Inhibit (each inhibitor a real pipe, so a test can see when the
// client closes its end) and PrepareForSleep, and one session's Active.

#include "ZelvorPlatform/Async/WakeSignal.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zelvor::testing {

class FakeLogindService {
public:
    struct Inhibitor {
        // In the order of Inhibit's four string arguments, which inhibit() relies on when it fills
        // the struct by position.
        std::string what, who, why, mode;
        // Our end of the pipe whose other end the client holds.
        int readFd = -1;
    };

    explicit FakeLogindService(const std::string& address, std::string sessionID = "c7")
        : sessionID_(std::move(sessionID)) {
        // Descriptor passing has to be agreed before the connection starts, since Inhibit answers
        // with a descriptor.
        if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 ||
            sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_negotiate_fds(bus_, 1) < 0 || sd_bus_start(bus_) < 0)
            throw std::runtime_error("fake logind cannot reach the bus");
        char* path = nullptr;
        // Escapes what an object path may not hold: "c7" stays as it is and gives .../session/c7,
        // while an ID of "7" would become _37. The result is allocated, hence the free.
        sd_bus_path_encode("/org/freedesktop/login1/session", sessionID_.c_str(), &path);
        sessionPath_ = path;
        std::free(path);
        if (sd_bus_add_object_vtable(bus_, &manager_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                     kManagerVtable, this) < 0 ||
            sd_bus_add_object_vtable(bus_, &session_, sessionPath_.c_str(), "org.freedesktop.login1.Session",
                                     kSessionVtable, this) < 0 ||
            sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0)
            throw std::runtime_error("fake logind cannot publish its objects");
        thread_ = std::thread([this] { serve(); });
    }

    // The thread has to be joined first: until then its callbacks may still use the slots, the
    // connection and the list of inhibitors, which is read here without the lock.
    ~FakeLogindService() {
        stop_ = true;
        wake_.raise();
        thread_.join();
        sd_bus_slot_unref(manager_);
        sd_bus_slot_unref(session_);
        sd_bus_flush_close_unref(bus_);
        for (const auto& inhibitor : inhibitors_)
            close(inhibitor.readFd);
    }

    const std::string& sessionID() const { return sessionID_; }

    // Later Inhibit calls fail with AccessDenied.
    void refuseInhibitors() {
        std::lock_guard lock(mutex_);
        refuse_ = true;
    }

    // Returns once the signal is queued, not once it is sent, so a test has to wait for the
    // effect. True announces the coming sleep, false the resume.
    void announceSleep(bool sleeping) {
        post([this, sleeping] {
            sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                               "b", sleeping ? 1 : 0);
        });
    }

    void setActive(bool active) {
        post([this, active] {
            // No change, no signal: setActive(true) on a new fixture sends nothing, as active_
            // starts out true.
            if (active_ == active)
                return;
            active_ = active;
            sd_bus_emit_properties_changed(bus_, sessionPath_.c_str(), "org.freedesktop.login1.Session", "Active",
                                           nullptr);
        });
    }

    std::size_t inhibitorCount() {
        std::lock_guard lock(mutex_);
        return inhibitors_.size();
    }

    // A copy, because the list may grow meanwhile. The descriptor in it still belongs to the
    // fixture and must not be closed by the caller; an index out of range throws.
    Inhibitor inhibitor(std::size_t index) {
        std::lock_guard lock(mutex_);
        return inhibitors_.at(index);
    }

    // Waits (bounded generously) until `count` inhibitors were handed out.
    bool waitForInhibitors(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return inhibitors_.size() >= count; });
    }

    // The client has closed every copy of the inhibitor's descriptor.
    bool released(std::size_t index, int timeoutMilliseconds = 0) {
        // A pipe's read end reports POLLHUP once no write end is open, and poll sets that flag
        // without being asked. A timeout of 0 only looks at the present state.
        pollfd entry{inhibitor(index).readFd, POLLIN, 0};
        return poll(&entry, 1, timeoutMilliseconds) > 0 && (entry.revents & POLLHUP);
    }
    bool waitReleased(std::size_t index) { return released(index, 30000); }

private:
    void post(std::function<void()> command) {
        {
            std::lock_guard lock(mutex_);
            commands_.push_back(std::move(command));
        }
        wake_.raise();
    }

    void serve() {
        while (!stop_) {
            // Runs until nothing is left to process: messages already read into memory would not
            // make the descriptor readable again.
            while (sd_bus_process(bus_, nullptr) > 0) {
            }
            std::vector<std::function<void()>> commands;
            {
                std::lock_guard lock(mutex_);
                // Taken out under the lock but run after it, so a command never holds up post() or
                // the inhibitor queries.
                commands.swap(commands_);
            }
            for (auto& command : commands)
                command();
            sd_bus_flush(bus_);
            pollfd entries[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                                 {wake_.fileDescriptor(), POLLIN, 0}};
            // The 100 ms limit makes the loop look at stop_ and the bus again even when neither
            // descriptor reports anything.
            poll(entries, 2, 100);
            // post() queues its command before it raises the signal, so a command whose signal is
            // cleared here is already in the queue and runs in the next round.
            if (entries[1].revents & POLLIN)
                wake_.clear();
        }
    }

    static int inhibit(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<FakeLogindService*>(userdata);
        // These pointers lead into the message and are valid only while it lives; the Inhibitor
        // stores copies.
        const char* fields[4] = {};
        if (sd_bus_message_read(message, "ssss", &fields[0], &fields[1], &fields[2], &fields[3]) < 0)
            return -EINVAL;
        {
            std::lock_guard lock(self->mutex_);
            if (self->refuse_)
                return sd_bus_reply_method_errorf(message, SD_BUS_ERROR_ACCESS_DENIED, "no inhibitors today");
        }
        int ends[2] = {-1, -1};
        // Close-on-exec keeps programs started by the test from inheriting the write end, which
        // would make an inhibitor look held after the client let go.
        if (pipe2(ends, O_CLOEXEC) != 0)
            return -errno;
        // Recorded before the reply, so a client that has its answer finds it counted.
        {
            std::lock_guard lock(self->mutex_);
            self->inhibitors_.push_back({fields[0], fields[1], fields[2], fields[3], ends[0]});
        }
        self->changed_.notify_all();
        const int replied = sd_bus_reply_method_return(message, "h", ends[1]); // the reply keeps a duplicate
        // Our own write end has to go too, or released() could never become true.
        close(ends[1]);
        return replied;
    }

    // Needs no lock: property reads and setActive's command both run on the service's thread.
    static int getActive(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* self,
                         sd_bus_error*) {
        return sd_bus_message_append(reply, "b", static_cast<FakeLogindService*>(self)->active_ ? 1 : 0);
    }
    static int getLocked(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
        return sd_bus_message_append(reply, "b", 0);
    }

    static inline const sd_bus_vtable kManagerVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ssss", "h", &FakeLogindService::inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
        SD_BUS_VTABLE_END,
    };
    static inline const sd_bus_vtable kSessionVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("Active", "b", &FakeLogindService::getActive, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_PROPERTY("LockedHint", "b", &FakeLogindService::getLocked, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_VTABLE_END,
    };

    std::string sessionID_;
    std::string sessionPath_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* manager_ = nullptr;
    sd_bus_slot* session_ = nullptr;
    bool active_ = true; // the service's thread only
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Inhibitor> inhibitors_;
    std::vector<std::function<void()>> commands_;
    bool refuse_ = false;
    std::atomic<bool> stop_{false};
    WakeSignal wake_;
    std::thread thread_;
};

} // namespace zelvor::testing
