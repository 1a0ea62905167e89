/*
 * Hands out the build's short version string as the core's version.
 */
#include "ZelvorCore/Capture/CoreVersion.hpp"
#include "ZelvorPlatform/Base/BuildInfo.hpp"
namespace zelvor {
const char* coreVersion() { return build::kShortVersion; }
}
