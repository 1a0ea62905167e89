#pragma once
#include "ZelvorPlatform/Logging/LogSink.hpp"

#include <memory>

namespace zelvor {

// FFmpeg's messages, and those of the encoders it drives (x264), go to our
// log under the category "ffmpeg" instead of straight to stderr: errors as
// errors, warnings as info lines; notices and anything more verbose are
// dropped. Installed once per process by the media helpers before
// they call into FFmpeg; calling it again does nothing.
void routeMediaLibraryLog();

// Where the routed lines go from now on; the system's sink when none (tests
// give a memory sink). Installs the routing too.
void setMediaLibraryLogSink(std::shared_ptr<LogSink> sink);

} // namespace zelvor
