// Report-ready notifications against a fake notification server on a private bus.

#include "ZelvorApp/FakeNotificationServer.hpp"
#include "ZelvorApp/Notifications/ReportNotifications.hpp"
#include "ZelvorPlatform/Async/ManualQueue.hpp"
#include "ZelvorPlatform/System/BusConnection.hpp"
#include "Support/CaseNames.hpp"
#include "Support/DbusSessionFixture.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace zelvor;
using Action = ReportNotifications::Action;
using Kind = ReportNotifications::Action::Kind;
using Server = test::FakeNotificationServer;

namespace zelvor {
// Drives ReportNotifications end to end against a fake server on a private bus and checks what the
// server is asked to show or close and which actions come back. A test announces a report, the
// server shows it, a signal may follow, and the answers take effect when the test runs the main
// queue, so waiting goes through settle. The handler records actions in received, and accepting
// decides whether it takes them or leaves them pending. Two tables cover the action keys on the
// bus and the static check of a response without one.
inline void PrintTo(const ReportNotifications::Action& action, std::ostream* out) {
    *out << (action.kind == ReportNotifications::Action::Kind::copy ? "copy " : "open ") << action.captureID;
}
} // namespace zelvor

namespace {

constexpr const char* kClip = "2f5e1c9a-0c1b-4c7e-9d1e-6a9b8f0e1d2c";
constexpr const char* kOtherClip = "7a1d3c2b-1111-4222-8333-944455556666";

class ReportNotificationsTest : public ::testing::Test {
protected:
    // The default capabilities leave out body-markup, so titles reach the server unescaped; the
    // markup fixture below passes a list that includes it.
    explicit ReportNotificationsTest(std::vector<std::string> capabilities = {"actions", "body"})
        : server(bus.address(), std::move(capabilities)) {
        notifications = std::make_unique<ReportNotifications>(ReportNotifications::Options{main.ref(), true, bus.address()});
        // Records the action before answering, so a refused one counts in received as well, and a
        // retry adds it a second time.
        notifications->start([this](const Action& action) {
            received.push_back(action);
            return accepting;
        });
    }

    // Runs the main executor until the condition holds (bounded in real time).
    bool settle(const std::function<bool()>& condition) {
        // The server answers outside the main queue, so running the queue once until idle could
        // miss an answer still on its way; the loop keeps running it until the condition holds or
        // 30 seconds have passed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline)
            if (main.runUntil(condition, 0.01)) return true;
        return false;
    }

    // Announces a ready report and waits until the server shows it and the
    // server's answer has reached the notifications (an earlier announcement
    // of the same request is listed already); its id.
    std::uint32_t announce(const std::string& captureID, const std::string& title) {
        // The count is taken first because back() may already be an older notification that is
        // listed; the server must show one more before the wait can end.
        const auto before = server.shown().size();
        // Without a fresh expectation reportReady posts nothing, so this has to come first.
        notifications->expectReport(captureID);
        notifications->reportReady(captureID, title);
        EXPECT_TRUE(settle([&] {
            return server.shown().size() > before && notifications->shownRequests().count(server.shown().back().id) > 0;
        }));
        return server.shown().empty() ? 0 : server.shown().back().id;
    }

    // Signals are ordered: once a marker's action sent after others has been
    // handed over, so has everything before it.
    void flushSignals() {
        // The marker adds a notification of its own, so a test that counts what the server shows
        // has to do so before calling this. It also expects accepting to be true: a refused marker
        // would become the pending action.
        const auto marker = announce("marker", "Marker");
        server.invokeAction(marker, "copy-for-agent");
        const Action markerAction{Kind::copy, "marker"};
        EXPECT_TRUE(settle([&] { return !received.empty() && received.back() == markerAction; }));
        // Takes the marker out again so that received holds just what the test caused; after a
        // timeout the last entry is not the marker and stays.
        if (!received.empty() && received.back() == markerAction) received.pop_back();
    }

    // The order of the members matters: the server and the notifications take the bus address, and
    // the notifications take the queue, so they are created after these and destroyed before them.
    zelvor::testing::DbusSessionFixture bus;
    Server server;
    ManualQueue main;
    std::unique_ptr<ReportNotifications> notifications;
    std::vector<Action> received;
    bool accepting = true;
};

TEST_F(ReportNotificationsTest, AReadyReportIsShownWithItsTitleActionsAndHints) {
    ASSERT_TRUE(server.ready());
    ASSERT_TRUE(notifications->hasCenter());
    notifications->requestPermissionIfNeeded();
    const auto id = announce(kClip, "  Checkout button does nothing \n");
    const auto shown = server.shown().back();
    EXPECT_EQ(shown.appName, "Zelvornic");
    EXPECT_EQ(shown.summary, "Report ready");
    EXPECT_EQ(shown.body, "Checkout button does nothing");
    // A flat list of pairs, key then label: the click on the notification itself and the open
    // button share a label but keep separate keys.
    EXPECT_EQ(shown.actions, (std::vector<std::string>{"default", "Open report", "copy-for-agent", "Copy for agent",
                                                       "open-report", "Open report"}));
    EXPECT_EQ(shown.hints, (std::map<std::string, std::string>{{"desktop-entry", "zelvornic"}, {"urgency", "1"}}));
    EXPECT_EQ(shown.expireTimeout, -1);
    EXPECT_EQ(shown.replacesID, 0u);
    EXPECT_EQ(notifications->shownRequests(), (std::map<std::uint32_t, std::string>{{id, std::string("report-") + kClip}}));
    EXPECT_TRUE(notifications->expectedReports().empty());
}

TEST_F(ReportNotificationsTest, AnEmptyTitleGivesTheStandardBody) {
    announce(kClip, " \t\n ");
    EXPECT_EQ(server.shown().back().body, "Your report is ready to read and share.");
}

TEST_F(ReportNotificationsTest, AReportThisRunDidNotExpectIsNeverAnnounced) {
    notifications->reportReady(kOtherClip, "Already ready at launch");
    announce(kClip, "First");
    // A second announcement without a new expectation posts nothing.
    notifications->reportReady(kClip, "Again");
    // Gives a wrongly posted second announcement the chance to go out, so that it would show up in
    // the count.
    main.runUntilIdle();
    announce(kClip, "After a new expectation");
    ASSERT_EQ(server.shown().size(), 2u);
    EXPECT_EQ(server.shown()[0].body, "First");
    EXPECT_EQ(server.shown()[1].body, "After a new expectation");
    // The same request replaces the notification on screen.
    EXPECT_EQ(server.shown()[1].replacesID, server.shown()[0].id);
    // A replacement keeps its id, so its answer cannot be seen arriving; the
    // server answers in the order asked, so it is in once a later one is.
    const auto later = announce(kOtherClip, "Later");
    EXPECT_NE(later, server.shown()[0].id);
}

struct ActionCase {
    const char* name;
    const char* key;
    std::optional<Kind> expected;
};

void PrintTo(const ActionCase& c, std::ostream* out) { *out << c.name; }

class ReportNotificationActions : public ReportNotificationsTest, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(ReportNotificationActions, ComeBackAsTheActionOfTheirClip) {
    const auto id = announce(kClip, "Title");
    server.invokeAction(id, GetParam().key);
    // An unknown key leaves nothing to wait for; once the marker has come through, an empty
    // received proves that the key was ignored and not merely late.
    flushSignals();
    if (GetParam().expected)
        EXPECT_EQ(received, (std::vector<Action>{{*GetParam().expected, kClip}}));
    else
        EXPECT_TRUE(received.empty());
}

INSTANTIATE_TEST_SUITE_P(Keys, ReportNotificationActions,
                         ::testing::Values(ActionCase{"copy for agent", "copy-for-agent", Kind::copy},
                                           ActionCase{"open report", "open-report", Kind::open},
                                           ActionCase{"a click on the notification opens", "default", Kind::open},
                                           ActionCase{"an unknown action", "dismiss", std::nullopt}),
                         [](const auto& info) { return test::identifierFrom(info.param.name); });

TEST_F(ReportNotificationsTest, AnActionOfANotificationThisSessionDidNotShowIsIgnored) {
    const auto id = announce(kClip, "Title");
    server.invokeAction(id + 100, "open-report");
    flushSignals();
    EXPECT_TRUE(received.empty());
}

TEST_F(ReportNotificationsTest, ASignalFromAnotherClientThanTheServerIsIgnored) {
    const auto id = announce(kClip, "Title");
    // A second client on the same bus sends the right path, interface, member and a live id with a
    // known key, so the sender is the one thing left to tell it from the server.
    BusConnection spoofer = BusConnection::openSession(bus.address());
    ASSERT_TRUE(spoofer);
    ASSERT_GE(sd_bus_emit_signal(spoofer.get(), DesktopNotifications::kPath, DesktopNotifications::kInterface,
                                 "ActionInvoked", "us", id, "open-report"),
              0);
    // Pushes the signal out before the marker is requested, otherwise it could still sit in the
    // spoofer's buffer when the marker arrives.
    sd_bus_flush(spoofer.get());
    flushSignals();
    EXPECT_TRUE(received.empty());
}

TEST_F(ReportNotificationsTest, AClosedNotificationIsForgotten) {
    const auto id = announce(kClip, "Title");
    server.close(id, 2);
    EXPECT_TRUE(settle([&] { return notifications->shownRequests().empty(); }));
}

TEST_F(ReportNotificationsTest, ASessionResetWithdrawsWhatWasShownAndForgetsThePending) {
    const auto first = announce(kClip, "First");
    const auto second = announce(kOtherClip, "Second");
    // Refusing the action keeps it pending, so the reset has one to forget, next to an open
    // expectation and two shown notifications.
    accepting = false;
    server.invokeAction(first, "open-report");
    ASSERT_TRUE(settle([&] { return notifications->pendingAction().has_value(); }));
    notifications->expectReport("another");
    notifications->resetSession();
    // The local state is empty as soon as resetSession returns, without running the queue; the two
    // closes travel over the bus and need the wait below.
    EXPECT_FALSE(notifications->pendingAction());
    EXPECT_TRUE(notifications->expectedReports().empty());
    EXPECT_TRUE(notifications->shownRequests().empty());
    EXPECT_TRUE(settle([&] { return server.closed().size() == 2; }));
    auto closed = server.closed();
    // Sorting makes the comparison independent of the order in which the reset closes them; the
    // expected list is ascending as long as the ids grow.
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(closed, (std::vector<std::uint32_t>{first, second}));
}

TEST_F(ReportNotificationsTest, AResetBeforeTheRequestIsAddedLeavesNothingBehind) {
    notifications->expectReport(kClip);
    notifications->reportReady(kClip, "Title");
    // The queue has not run since reportReady, so the request is still waiting there and has to be
    // dropped unsent.
    notifications->resetSession();
    main.runUntilIdle();
    announce(kOtherClip, "Later");
    ASSERT_EQ(server.shown().size(), 1u);
    EXPECT_EQ(server.shown()[0].body, "Later");
}

TEST_F(ReportNotificationsTest, AResetWhileTheRequestIsBeingAddedWithdrawsIt) {
    notifications->expectReport(kClip);
    notifications->reportReady(kClip, "Title");
    // The request reaches the server; its answer waits on the main executor.
    main.runUntilIdle();
    // Waits without running the main queue. settle would run it and deliver the server's answer,
    // and the moment between showing and recording would be lost.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server.shown().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_EQ(server.shown().size(), 1u);
    // At this point the server knows the id and the notifications do not, so the close can go out
    // only after the answer brings it.
    notifications->resetSession();
    EXPECT_TRUE(settle([&] { return server.closed() == std::vector<std::uint32_t>{server.shown()[0].id}; }));
    EXPECT_TRUE(notifications->shownRequests().empty());
}

TEST_F(ReportNotificationsTest, ARefusedActionWaitsForTheNextRetryAndOnlyTheLatestSurvives) {
    const auto first = announce(kClip, "First");
    const auto second = announce(kOtherClip, "Second");
    accepting = false;
    // Both actions are refused in turn; the second takes the first one's place, so the open of
    // kClip is dropped.
    server.invokeAction(first, "open-report");
    server.invokeAction(second, "copy-for-agent");
    ASSERT_TRUE(settle([&] { return received.size() == 2; }));
    EXPECT_EQ(notifications->pendingAction(), (Action{Kind::copy, kOtherClip}));
    // A retry that is refused again keeps the action for the next one; an accepted retry clears
    // it.
    notifications->retryPendingAction();
    EXPECT_EQ(notifications->pendingAction(), (Action{Kind::copy, kOtherClip}));
    accepting = true;
    notifications->retryPendingAction();
    EXPECT_EQ(received.back(), (Action{Kind::copy, kOtherClip}));
    EXPECT_FALSE(notifications->pendingAction());
}

class ReportNotificationsMarkupTest : public ReportNotificationsTest {
protected:
    // body-markup is the one capability added to the default list, so the escaping can be put down
    // to it.
    ReportNotificationsMarkupTest() : ReportNotificationsTest({"actions", "body", "body-markup"}) {}
};

TEST_F(ReportNotificationsMarkupTest, AServerThatReadsMarkupGetsTheTitleEscaped) {
    announce(kClip, "<b>Save</b> & \"Export\" fail");
    EXPECT_EQ(server.shown().back().body, "&lt;b&gt;Save&lt;/b&gt; &amp; &quot;Export&quot; fail");
}

TEST_F(ReportNotificationsTest, AServerWithoutMarkupGetsTheTitleAsItIs) {
    announce(kClip, "<b>Save</b> & Export");
    EXPECT_EQ(server.shown().back().body, "<b>Save</b> & Export");
}

TEST(ReportNotificationsWithoutCenter, ShowNothingButStillHandOverActions) {
    ManualQueue main;
    ReportNotifications notifications({main.ref(), false, std::nullopt});
    EXPECT_FALSE(notifications.hasCenter());
    notifications.expectReport(kClip);
    notifications.reportReady(kClip, "Title");
    notifications.requestPermissionIfNeeded();
    EXPECT_EQ(main.pendingCount(), 0u);
    std::vector<Action> received;
    // No handler exists yet, so the action is kept and start hands it over at once, before it
    // returns and without the queue running.
    notifications.receive({Kind::open, kClip});
    EXPECT_EQ(notifications.pendingAction(), (Action{Kind::open, kClip}));
    notifications.start([&](const Action& action) {
        received.push_back(action);
        return true;
    });
    EXPECT_EQ(received, (std::vector<Action>{{Kind::open, kClip}}));
    EXPECT_FALSE(notifications.pendingAction());
}

TEST(ReportNotificationsWithoutCenter, WithoutAServerOnTheBusNothingIsRecorded) {
    zelvor::testing::DbusSessionFixture bus;
    ManualQueue main;
    ReportNotifications notifications({main.ref(), true, bus.address()});
    ASSERT_TRUE(notifications.hasCenter());
    notifications.expectReport(kClip);
    notifications.reportReady(kClip, "Title");
    // The condition stays false on purpose, so the full limit of 3 passes and a failed answer has
    // time to arrive.
    main.runUntil([&] { return false; }, 3);
    EXPECT_TRUE(notifications.shownRequests().empty());
}

struct ResponseCase {
    const char* name;
    std::string category;
    std::string identifier;
    std::optional<std::string> captureID;
    std::optional<Kind> expected;
};

void PrintTo(const ResponseCase& c, std::ostream* out) { *out << c.name; }

class ReportNotificationResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(ReportNotificationResponse, IsAnActionOnlyWhenEverythingHolds) {
    const auto& c = GetParam();
    const auto action = ReportNotifications::action(c.category, c.identifier, c.captureID);
    if (c.expected)
        EXPECT_EQ(action, (Action{*c.expected, *c.captureID}));
    else
        EXPECT_EQ(action, std::nullopt);
}

// The refused rows change one thing from an accepted one. The length limit is 200 inclusive, so
// 200 letters pass and 201 do not; a dot, an underscore and a dash are allowed in an id, while a
// space, a slash and the two UTF-8 bytes of an accented letter are not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportNotificationResponse,
    ::testing::Values(ResponseCase{"copy", "report-ready", "copy-for-agent", kClip, Kind::copy},
                      ResponseCase{"open", "report-ready", "open-report", kClip, Kind::open},
                      ResponseCase{"default opens", "report-ready", "default", kClip, Kind::open},
                      ResponseCase{"dismiss", "report-ready", "dismiss", kClip, std::nullopt},
                      ResponseCase{"another category", "other", "open-report", kClip, std::nullopt},
                      ResponseCase{"no capture id", "report-ready", "open-report", std::nullopt, std::nullopt},
                      ResponseCase{"an empty id", "report-ready", "open-report", "", std::nullopt},
                      ResponseCase{"200 characters", "report-ready", "open-report", std::string(200, 'a'), Kind::open},
                      ResponseCase{"201 characters", "report-ready", "open-report", std::string(201, 'a'), std::nullopt},
                      ResponseCase{"a space", "report-ready", "open-report", "a b", std::nullopt},
                      ResponseCase{"a slash", "report-ready", "open-report", "../a", std::nullopt},
                      ResponseCase{"an accented letter", "report-ready", "open-report", "caf\xc3\xa9", std::nullopt},
                      ResponseCase{"dots and underscores", "report-ready", "copy-for-agent", "a.b_c-1", Kind::copy}),
    [](const auto& info) { return test::identifierFrom(info.param.name); });

} // namespace
