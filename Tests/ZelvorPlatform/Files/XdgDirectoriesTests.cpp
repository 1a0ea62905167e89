// The base directories read from the environment of this test's process.

#include "ZelvorPlatform/Files/XdgDirectories.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace zelvor;

namespace {

TEST(XdgDirectories, OnlyAnAbsoluteValueCountsElseTheFolderSitsBelowHome) {
    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_CACHE_HOME", "/var/cache/someone", 1);
    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(cacheHome(), "/var/cache/someone");
    EXPECT_EQ(dataHome(), "/home/someone/.local/share");
    EXPECT_EQ(configHome(), "/home/someone/.config");
    ::setenv("XDG_CACHE_HOME", "", 1);
    EXPECT_EQ(cacheHome(), "/home/someone/.cache");
}

} // namespace
