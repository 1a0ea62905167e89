#include "ZelvorPlatform/Base/ProcessMemory.hpp"

#include <malloc.h>
#include <mutex>
#include <sys/prctl.h>

namespace zelvor {

namespace {

constexpr int kMallocArenas = 2;

} // namespace

void configureProcessMemory() {
    static std::once_flag configured;
    std::call_once(configured, [] {
        // Both are hints: a refusal leaves the defaults, which still work.
        mallopt(M_ARENA_MAX, kMallocArenas);
        prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    });
}

} // namespace zelvor
