#include "ZelvorPlatform/Base/ProcessMemory.hpp"

#include <gtest/gtest.h>

#include <sys/prctl.h>

namespace zelvor {
namespace {

TEST(ProcessMemory, TurnsOffTransparentHugePagesForTheProcess) {
    configureProcessMemory();
    EXPECT_EQ(prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0), 1);
    configureProcessMemory(); // a second call changes nothing
    EXPECT_EQ(prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0), 1);
}

} // namespace
} // namespace zelvor
