#pragma once
#include "ZelvorPlatform/Logging/LogSink.hpp"

#include <string_view>

namespace zelvor {

inline constexpr std::string_view kRecorderLifecycleCategory = "recorder-lifecycle";
inline constexpr std::string_view kRecorderTeardownCategory = "recorder-teardown";

// The process's two recorder loggers on the system sink, each made once and
// safe to use from any thread.
const Logger& recorderLifecycleLogger();
const Logger& recorderTeardownLogger();

} // namespace zelvor
