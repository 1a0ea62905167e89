#include "ZelvorPlatform/System/SleepWatcher.hpp"

#include "ZelvorPlatform/System/BusConnection.hpp"

#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zelvor {

namespace {

constexpr const char* kLogindService = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";

} // namespace

SleepDelay::SleepDelay(SleepDelay&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

SleepDelay& SleepDelay::operator=(SleepDelay&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void SleepDelay::release() noexcept {
    if (fd_ >= 0)
        close(std::exchange(fd_, -1));
}

// The watcher thread's side: the bus connection, the subscription and the
// inhibitor held between sleeps.
class SleepWatcher::Watcher {
public:
    explicit Watcher(const std::string& busAddress)
        : bus_(BusConnection::open(busAddress.empty() ? std::nullopt : std::optional(busAddress))) {
        if (!bus_)
            return;
        // Subscribe before inhibiting, so no announcement slips between the two.
        if (sd_bus_match_signal(bus_.get(), &match_, kLogindService, kManagerPath, kManagerInterface, "PrepareForSleep",
                                &Watcher::prepareForSleep, this) < 0) {
            bus_ = BusConnection();
            return;
        }
        inhibit();
    }

    ~Watcher() { sd_bus_slot_unref(match_); }

    bool connected() const { return static_cast<bool>(bus_); }

    // Processes bus traffic until woken; when the bus goes away no more
    // announcements come.
    template <class Report>
    void run(const WakeSignal& wake, Report&& report) {
        while (bus_.processPending([&] { deliver(report); }) && bus_.waitUnlessStopped(wake)) {
        }
    }

private:
    // Inhibit(what, who, why, mode) returns the descriptor that holds the
    // inhibitor; it lives in the reply, so it is duplicated before the reply goes.
    void inhibit() {
        if (inhibitor_.held())
            return;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus_.get(), kLogindService, kManagerPath, kManagerInterface, "Inhibit", &error, &reply,
                               "ssss", "sleep", "Zelvornic", "Stop recording before sleep", "delay") >= 0) {
            int fd = -1;
            if (sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0)
                inhibitor_ = SleepDelay(fcntl(fd, F_DUPFD_CLOEXEC, 3));
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
    }

    static int prepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error*) {
        int sleeping = 0;
        if (sd_bus_message_read(message, "b", &sleeping) >= 0)
            static_cast<Watcher*>(userdata)->announcements_.push_back(sleeping != 0);
        return 0;
    }

    // Outside the signal callback, so the Inhibit call is not made from
    // inside sd_bus_process.
    template <class Report>
    void deliver(Report& report) {
        auto announcements = std::exchange(announcements_, {});
        for (const bool sleeping : announcements) {
            if (sleeping) {
                report(true, std::move(inhibitor_));
            } else {
                inhibit();
                report(false, SleepDelay{});
            }
        }
    }

    BusConnection bus_;
    sd_bus_slot* match_ = nullptr;
    SleepDelay inhibitor_;
    std::vector<bool> announcements_;
};

SleepWatcher::SleepWatcher(Options options) : options_(std::move(options)) {
    watcher_ = std::make_unique<Watcher>(options_.busAddress);
    if (!watcher_->connected()) {
        watcher_.reset();
        return;
    }
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "zelvor-sleep");
        watcher_->run(wake_, [this](bool sleeping, SleepDelay delay) {
            if (options_.onPrepareForSleep)
                options_.onPrepareForSleep(sleeping, std::move(delay));
        });
    });
}

SleepWatcher::~SleepWatcher() {
    wake_.raise();
    if (thread_.joinable())
        thread_.join();
}

} // namespace zelvor
