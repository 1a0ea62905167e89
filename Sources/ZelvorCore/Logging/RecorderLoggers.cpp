/*
 * Builds the lifecycle and teardown loggers on first use, both over one shared system sink.
 */
#include "ZelvorCore/Logging/RecorderLoggers.hpp"

#include <memory>
#include <string>

namespace zelvor {

namespace {
const std::shared_ptr<LogSink>& systemSink() {
    // A function-local static is initialised once even when threads race, whichever logger asks
    // first.
    static const std::shared_ptr<LogSink> sink = makeSystemLogSink();
    return sink;
}
} // namespace

const Logger& recorderLifecycleLogger() {
    static const Logger logger(systemSink(), std::string(kRecorderLifecycleCategory));
    return logger;
}

const Logger& recorderTeardownLogger() {
    static const Logger logger(systemSink(), std::string(kRecorderTeardownCategory));
    return logger;
}

} // namespace zelvor
