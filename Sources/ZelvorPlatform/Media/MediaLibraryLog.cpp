/*
 * Takes over FFmpeg's log callback and passes finished lines to a sink. A message is filtered by
 * level, joined to its thread's part line and written once the newline arrives. The sink is shared
 * by all threads under one mutex and created on first use.
 */
#include "ZelvorPlatform/Media/MediaLibraryLog.hpp"

#include <cstdarg>
#include <mutex>
#include <optional>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

namespace zelvor {

namespace {

constexpr const char* kCategory = "ffmpeg";

std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<LogSink>& currentSink() {
    static std::shared_ptr<LogSink> sink;
    return sink;
}

// Returns a copy of the pointer, so the write runs outside the lock and a sink replaced meanwhile
// stays alive.
std::shared_ptr<LogSink> sinkForWriting() {
    std::lock_guard lock(sinkMutex());
    if (!currentSink()) currentSink() = makeSystemLogSink();
    return currentSink();
}

std::optional<LogLevel> levelOf(int level) {
    // FFmpeg's level numbers grow as messages become less severe.
    if (level <= AV_LOG_ERROR) return LogLevel::error;
    if (level <= AV_LOG_WARNING) return LogLevel::info;
    // Notices (an encoder's settings and statistics) say nothing wrong.
    return std::nullopt;
}

// FFmpeg may write one line in several calls; each thread keeps its part line.
void forward(void* context, int level, const char* format, va_list arguments) {
    const auto ours = levelOf(level);
    if (!ours) return;
    thread_local std::string pending;
    // Remembers between calls whether the next text starts a line and so gets a prefix.
    thread_local int printPrefix = 1;
    char line[1024];
    va_list copy;
    // Formatting uses up a va_list; the copy leaves the caller's intact.
    va_copy(copy, arguments);
    av_log_format_line2(context, level, format, copy, line, sizeof line, &printPrefix);
    va_end(copy);
    pending += line;
    if (pending.empty() || pending.back() != '\n') return;
    pending.pop_back();
    if (!pending.empty()) sinkForWriting()->write(*ours, kCategory, pending);
    pending.clear();
}

} // namespace

void routeMediaLibraryLog() {
    static std::once_flag installed;
    std::call_once(installed, [] { av_log_set_callback(forward); });
}

void setMediaLibraryLogSink(std::shared_ptr<LogSink> sink) {
    routeMediaLibraryLog();
    std::lock_guard lock(sinkMutex());
    currentSink() = std::move(sink);
}

} // namespace zelvor
