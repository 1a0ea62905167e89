/*
 * Checks who hears about a changing value, in what order, and for how long. Callbacks run directly
 * inside subscribe and inside the assignment, so the recorded list can be compared without driving
 * any queue. A callback stays registered as long as its Subscription token holds it. The harder
 * cases have callbacks assign, subscribe or drop tokens during a delivery, where the order of
 * effects is easiest to break.
 */
#include "ZelvorPlatform/Async/Published.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using namespace zelvor;

namespace {

TEST(Published, DeliversTheCurrentValueThenEveryAssignmentInSubscriptionOrder) {
    Published<int> phase(1);
    std::vector<std::string> seen;
    // Appended rather than "a" + std::to_string(v), which GCC 12 at -O3 warns falsely about (-Wrestrict).
    Subscription a = phase.subscribe([&](const int& v) { seen.push_back(std::string("a").append(std::to_string(v))); });
    // Compares the stored value with the delivered one. If the value were stored only after the
    // callbacks ran, the entries would end in " (stale)".
    Subscription b = phase.subscribe([&](const int& v) {
        seen.push_back(std::string("b").append(std::to_string(v)).append(phase.value() == v ? "" : " (stale)"));
    });
    phase = 2;
    phase.set(2); // equal values are delivered too
    EXPECT_EQ(seen, (std::vector<std::string>{"a1", "b1", "a2", "b2", "a2", "b2"}));
    EXPECT_EQ(phase.value(), 2);
    EXPECT_EQ(static_cast<const int&>(phase), 2);
}

TEST(Published, ASubscriptionEndsWithItsToken) {
    Published<std::string> status("Rewind paused");
    std::vector<std::string> seen;
    {
        Subscription token = status.subscribe([&](const std::string& v) { seen.push_back(v); });
        status = "Preparing rewind…";
        // The move hands the registration over without ending it, so the next status still
        // arrives. moved dies with the block, and "Rewind stopped" reaches nobody.
        Subscription moved = std::move(token);
        EXPECT_FALSE(static_cast<bool>(token));
        status = "Rewind running · 1s available";
    }
    status = "Rewind stopped";
    EXPECT_EQ(seen, (std::vector<std::string>{"Rewind paused", "Preparing rewind…", "Rewind running · 1s available"}));
}

TEST(Published, TokensDroppedInsideCallbacksStopAtOnce) {
    Published<int> value(0);
    std::vector<std::string> seen;
    Subscription first;
    Subscription second;
    Subscription third;
    first = value.subscribe([&](const int& v) {
        seen.push_back("first" + std::to_string(v));
        if (v == 1) {
            // The callback goes on to use its captures after dropping its own token, so the
            // running closure must stay alive until it returns.
            first.reset();  // itself, while running
            third.reset();  // a later subscriber of the same delivery
        }
    });
    second = value.subscribe([&](const int& v) { seen.push_back("second" + std::to_string(v)); });
    third = value.subscribe([&](const int& v) { seen.push_back("third" + std::to_string(v)); });
    // first1 is recorded, then third is dropped before its turn, leaving second1. Only second is
    // left to hear 2.
    value = 1;
    value = 2;
    EXPECT_EQ(seen, (std::vector<std::string>{"first0", "second0", "third0", "first1", "second1", "second2"}));
}

TEST(Published, AssignmentsMadeByCallbacksArriveInOrderForEveryone) {
    Published<int> value(0);
    std::vector<std::string> seen;
    Subscription bumper = value.subscribe([&](const int& v) {
        seen.push_back("bumper" + std::to_string(v));
        // This assignment is made while 1 is still being delivered. It has to wait until watcher
        // has seen 1; delivered at once, it would give watcher 2 before 1.
        if (v == 1) value = 2;
    });
    Subscription watcher = value.subscribe([&](const int& v) { seen.push_back("watcher" + std::to_string(v)); });
    value = 1;
    EXPECT_EQ(seen, (std::vector<std::string>{"bumper0", "watcher0", "bumper1", "watcher1", "bumper2", "watcher2"}));
    EXPECT_EQ(value.value(), 2);
}

TEST(Published, ASubscriberAddedDuringADeliveryStartsFromTheCurrentValue) {
    Published<int> value(0);
    std::vector<std::string> seen;
    std::optional<Subscription> late;
    Subscription early = value.subscribe([&](const int& v) {
        if (v == 1 && !late) {
            value = 2; // queued behind the delivery of 1
            // The current value is already 2 here, so the new subscriber starts with late2. The
            // delivery of 2 still queued must not reach it a second time, which is why late2
            // appears once.
            late = value.subscribe([&](const int& w) { seen.push_back("late" + std::to_string(w)); });
        }
    });
    value = 1;
    value = 3;
    EXPECT_EQ(seen, (std::vector<std::string>{"late2", "late3"}));
}

TEST(Published, DistinctSubscribersSkipRepeats) {
    Published<int> value(5);
    std::vector<int> seen;
    Subscription token = value.subscribeDistinct([&](const int& v) { seen.push_back(v); });
    // The comparison is with the last value delivered, not with all earlier ones. The first 5
    // repeats the initial value and is skipped, but the 5 after 6 is delivered.
    for (int v : {5, 6, 6, 5, 5, 7}) value = v;
    EXPECT_EQ(seen, (std::vector<int>{5, 6, 5, 7}));
}

TEST(Published, ATokenMayOutliveItsPublished) {
    Subscription token;
    {
        Published<int> value(0);
        token = value.subscribe([](const int&) {});
    }
    // The value is already destroyed, so reset must cope without reaching into it.
    token.reset();
    EXPECT_FALSE(static_cast<bool>(token));
}

} // namespace
