// The private X server fixture itself: tests of a server that goes away rely
// on nobody else answering on its display afterwards.

#include "Support/XvfbFixture.hpp"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

namespace {

using zelvor::testing::XvfbFixture;

bool accepts(const std::string& displayName) {
    xcb_connection_t* connection = xcb_connect(displayName.c_str(), nullptr);
    const bool accepted = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return accepted;
}

TEST(XvfbFixtureTest, AKilledServersDisplayIsNotAnsweredByTheNextServer) {
    XvfbFixture first;
    const std::string killed = first.displayName();
    ASSERT_TRUE(accepts(killed));
    first.kill();
    first.kill();

    XvfbFixture second;
    EXPECT_NE(second.displayName(), killed);
    EXPECT_TRUE(accepts(second.displayName()));
    EXPECT_FALSE(accepts(killed));
}

TEST(XvfbFixtureTest, ParallelFixturesGetDistinctDisplays) {
    XvfbFixture a;
    XvfbFixture b;
    EXPECT_NE(a.displayName(), b.displayName());
    EXPECT_TRUE(accepts(a.displayName()));
    EXPECT_TRUE(accepts(b.displayName()));
}

} // namespace
