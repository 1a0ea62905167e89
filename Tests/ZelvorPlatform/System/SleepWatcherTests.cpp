// The sleep watcher against a logind stand-in on a private D-Bus bus: the
// delay inhibitor it holds, hands over at sleep and takes again after wake.

#include "Support/DbusSessionFixture.hpp"
#include "Support/FakeLogindService.hpp"

#include "ZelvorPlatform/System/SleepWatcher.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <unistd.h>

using namespace zelvor;
using namespace zelvor::testing;

namespace {

// What the watcher announced, with the delays it handed over, kept until the
// test lets them go.
class Announcements {
public:
    // An entry owns its delay: as long as it exists with a held delay, the inhibitor stays open.
    struct Entry {
        bool sleeping;
        SleepDelay delay;
    };

    // Moves the delay into the queue so that it outlives the callback; a delay left in the
    // parameter would be released when the handler returns.
    std::function<void(bool, SleepDelay)> handler() {
        return [this](bool sleeping, SleepDelay delay) {
            {
                std::lock_guard lock(mutex_);
                entries_.push_back({sleeping, std::move(delay)});
            }
            changed_.notify_all();
        };
    }

    // Takes the oldest entry and passes its delay on to the caller. Returns nullopt when nothing
    // arrives within 30 seconds.
    std::optional<Entry> next() {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(30), [&] { return !entries_.empty(); }))
            return std::nullopt;
        Entry entry = std::move(entries_.front());
        entries_.pop_front();
        return entry;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Entry> entries_;
};

// The order of the members matters: the service needs the bus address when it is built and is
// destroyed before the bus. Watchers are locals of the tests, so they end before the announcements
// their handler writes to.
class SleepWatcherTest : public ::testing::Test {
protected:
    DbusSessionFixture bus_;
    FakeLogindService logind_{bus_.address()};
    Announcements announcements_;
};

} // namespace

TEST(SleepDelayTest, ClosesItsDescriptorOnceWhenReleasedMovedOrDestroyed) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The read end reports POLLHUP once no write end is open. The timeout of 0 makes this an
    // immediate check, not a wait.
    const auto writerClosed = [&] {
        pollfd entry{ends[0], POLLIN, 0};
        return poll(&entry, 1, 0) > 0 && (entry.revents & POLLHUP);
    };
    {
        // The delay takes ownership of the write end, so the test itself closes only the read end.
        SleepDelay delay(ends[1]);
        EXPECT_TRUE(delay.held());
        SleepDelay moved = std::move(delay);
        EXPECT_FALSE(delay.held());
        EXPECT_TRUE(moved.held());
        delay.release(); // nothing left to close
        EXPECT_FALSE(writerClosed());
        SleepDelay target;
        target = std::move(moved);
        EXPECT_FALSE(writerClosed());
    }
    // At the end of the block target was the last owner, and its destructor closed the descriptor.
    EXPECT_TRUE(writerClosed());
    close(ends[0]);
}

TEST_F(SleepWatcherTest, HoldsADelayInhibitorFromTheStart) {
    SleepWatcher watcher({bus_.address(), announcements_.handler()});
    ASSERT_TRUE(watcher.watching());
    ASSERT_EQ(logind_.inhibitorCount(), 1u); // taken before the constructor returned
    const auto inhibitor = logind_.inhibitor(0);
    EXPECT_EQ(inhibitor.what, "sleep");
    EXPECT_EQ(inhibitor.who, "Zelvornic");
    EXPECT_EQ(inhibitor.why, "Stop recording before sleep");
    EXPECT_EQ(inhibitor.mode, "delay");
    EXPECT_FALSE(logind_.released(0));
}

TEST_F(SleepWatcherTest, HandsTheDelayOverAtSleepAndTakesANewOneAfterWake) {
    SleepWatcher watcher({bus_.address(), announcements_.handler()});
    ASSERT_EQ(logind_.inhibitorCount(), 1u);

    logind_.announceSleep(true);
    auto sleep = announcements_.next();
    ASSERT_TRUE(sleep);
    EXPECT_TRUE(sleep->sleeping);
    EXPECT_TRUE(sleep->delay.held());
    EXPECT_FALSE(logind_.released(0)); // sleep waits while the handler's owner holds it
    sleep->delay.release();
    // The closing is seen on the service's side of the connection, so the test waits for it
    // instead of checking at once.
    EXPECT_TRUE(logind_.waitReleased(0));
    EXPECT_EQ(logind_.inhibitorCount(), 1u); // nothing new while the system sleeps

    logind_.announceSleep(false);
    auto wake = announcements_.next();
    ASSERT_TRUE(wake);
    EXPECT_FALSE(wake->sleeping);
    // A wake has nothing to hold up, so its delay is empty; the new inhibitor stays with the
    // watcher.
    EXPECT_FALSE(wake->delay.held());
    ASSERT_EQ(logind_.inhibitorCount(), 2u); // taken before the wake was reported
    EXPECT_FALSE(logind_.released(1));

    // The next sleep hands over the new inhibitor.
    logind_.announceSleep(true);
    auto again = announcements_.next();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->delay.held());
    // Destroys the entry without calling release(), which shows that dropping the delay is enough
    // to let sleep go on.
    again.reset();
    EXPECT_TRUE(logind_.waitReleased(1));
}

// The inhibitor was never handed over here, so the watcher still owns it and has to close it
// itself.
TEST_F(SleepWatcherTest, ReleasesTheInhibitorItHoldsWhenDestroyed) {
    {
        SleepWatcher watcher({bus_.address(), announcements_.handler()});
        ASSERT_EQ(logind_.inhibitorCount(), 1u);
    }
    EXPECT_TRUE(logind_.waitReleased(0));
}

TEST_F(SleepWatcherTest, AnnouncesSleepWithoutADelayWhenLogindRefusesOne) {
    // Must come before the watcher is built, because the constructor already asks for an
    // inhibitor.
    logind_.refuseInhibitors();
    SleepWatcher watcher({bus_.address(), announcements_.handler()});
    // A refused inhibitor does not end the watch: sleep is still announced, just without a way to
    // hold it up.
    ASSERT_TRUE(watcher.watching());
    EXPECT_EQ(logind_.inhibitorCount(), 0u);

    logind_.announceSleep(true);
    auto sleep = announcements_.next();
    ASSERT_TRUE(sleep);
    EXPECT_TRUE(sleep->sleeping);
    EXPECT_FALSE(sleep->delay.held());
}

// Unlike a refusal, a missing bus leaves no source of announcements, so the watcher says it is not
// watching.
TEST(SleepWatcherWithoutBus, WatchesNothing) {
    Announcements announcements;
    SleepWatcher watcher({"unix:path=/nonexistent/zelvornic-test-bus", announcements.handler()});
    EXPECT_FALSE(watcher.watching());
}
