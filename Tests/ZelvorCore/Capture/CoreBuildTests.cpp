#include <gtest/gtest.h>

// Keeps the core's test executable non-empty until the core has tests of its own.
TEST(CoreBuild, Links) { SUCCEED(); }
