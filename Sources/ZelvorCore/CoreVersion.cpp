/*
 * Reports the short version fixed at build time as the core's version.
 */
#include "ZelvorCore/CoreVersion.hpp"
#include "ZelvorPlatform/BuildInfo.hpp"
namespace zelvor {
const char* coreVersion() { return build::kShortVersion; }
}
