// The private X server fixture itself: tests of a server that goes away rely
// on nobody else answering on its display afterwards.

#include "Support/XvfbFixture.hpp"

#include <gtest/gtest.h>
#include <stdexcept>
#include <xcb/xcb.h>

namespace {

using zelvor::testing::XvfbFixture;

// Tells whether an X server answers on the display. xcb_connect returns a connection object even
// on failure, so the error check decides the result and the disconnect is due either way.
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
    // The second kill covers the case where the server is already gone: it must neither fail nor
    // disturb the fixture that starts next.
    first.kill();

    XvfbFixture second;
    EXPECT_NE(second.displayName(), killed);
    EXPECT_TRUE(accepts(second.displayName()));
    EXPECT_FALSE(accepts(killed));
}

TEST(XvfbFixtureTest, AKilledServerStartsAgainOnItsDisplay) {
    XvfbFixture xvfb;
    const std::string display = xvfb.displayName();
    xvfb.kill();
    ASSERT_FALSE(accepts(display));
    xvfb.restart();
    EXPECT_EQ(xvfb.displayName(), display);
    EXPECT_TRUE(accepts(display));
    // The server is up again by now, and restart on a running server must throw instead of
    // starting another.
    EXPECT_THROW(xvfb.restart(), std::logic_error);
}

TEST(XvfbFixtureTest, ParallelFixturesGetDistinctDisplays) {
    XvfbFixture a;
    XvfbFixture b;
    EXPECT_NE(a.displayName(), b.displayName());
    EXPECT_TRUE(accepts(a.displayName()));
    EXPECT_TRUE(accepts(b.displayName()));
}

} // namespace
