// Installs the one QApplication of the desktop tests.
#include "ZelvornicDesktop/DesktopTestSupport.hpp"

namespace {
[[maybe_unused]] ::testing::Environment* const kDesktop =
    ::testing::AddGlobalTestEnvironment(new zelvor::testing::DesktopEnvironment);
}
