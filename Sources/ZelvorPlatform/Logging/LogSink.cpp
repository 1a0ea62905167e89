/*
 * Carries log lines from a Logger to the journal, stderr or memory. A Logger pairs a shared sink
 * with a category and forwards each line to it. The system sink is picked by looking for the
 * journal's socket when the sink is made, and that choice is not revisited. The stderr and memory
 * sinks each serialise access with their own mutex, while the journal sink only reads its fixed
 * subsystem and leaves the rest to sd_journal_send.
 */
#include "ZelvorPlatform/Logging/LogSink.hpp"

#include "ZelvorPlatform/Base/BuildInfo.hpp"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <utility>

namespace zelvor {

namespace {

int syslogPriority(LogLevel level) {
    switch (level) {
    case LogLevel::debug: return LOG_DEBUG;
    case LogLevel::info: return LOG_INFO;
    case LogLevel::standard: return LOG_NOTICE;
    case LogLevel::error: return LOG_ERR;
    case LogLevel::fault: return LOG_CRIT;
    }
    // Reached only by a value outside the enumerators, which is then treated like standard.
    return LOG_NOTICE;
}

const char* levelName(LogLevel level) {
    switch (level) {
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    // The standard level is printed as "default".
    case LogLevel::standard: return "default";
    case LogLevel::error: return "error";
    case LogLevel::fault: return "fault";
    }
    return "default";
}

} // namespace

JournalLogSink::JournalLogSink(std::string subsystem) : subsystem_(std::move(subsystem)) {}

bool JournalLogSink::journalReachable() {
    struct stat st {};
    // Tests only that a socket exists at this path; no connection is tried.
    return ::stat("/run/systemd/journal/socket", &st) == 0 && S_ISSOCK(st.st_mode);
}

void JournalLogSink::write(LogLevel level, std::string_view category, std::string_view message) {
    // The views need not end in a zero byte, which %s relies on, so both are copied into strings
    // first.
    const std::string text(message);
    const std::string cat(category);
    // Each format string takes its own arguments from the list, and the closing null marks the end
    // of the fields.
    sd_journal_send("MESSAGE=%s", text.c_str(), "PRIORITY=%i", syslogPriority(level),
                    "SYSLOG_IDENTIFIER=zelvornic", "ZELVOR_SUBSYSTEM=%s", subsystem_.c_str(),
                    "ZELVOR_CATEGORY=%s", cat.c_str(), nullptr);
}

StderrLogSink::StderrLogSink(std::string subsystem) : subsystem_(std::move(subsystem)) {}

void StderrLogSink::write(LogLevel level, std::string_view category, std::string_view message) {
    std::lock_guard lock(mutex_);
    // Precision arguments must be int, hence the casts; they bound the read, so the views need no
    // terminator. An error in category "json" prints as "[subsystem:json] error: text".
    std::fprintf(stderr, "[%s:%.*s] %s: %.*s\n", subsystem_.c_str(), static_cast<int>(category.size()),
                 category.data(), levelName(level), static_cast<int>(message.size()), message.data());
}

void MemoryLogSink::write(LogLevel level, std::string_view category, std::string_view message) {
    std::lock_guard lock(mutex_);
    // Copies the text, since the caller's views may not outlive the call.
    entries_.push_back(Entry{level, std::string(category), std::string(message)});
}

std::vector<MemoryLogSink::Entry> MemoryLogSink::entries() const {
    std::lock_guard lock(mutex_);
    // The copy is made under the lock, so the caller holds a snapshot that later writes do not
    // touch.
    return entries_;
}

std::vector<std::string> MemoryLogSink::messages(std::string_view category) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : entries_)
        if (e.category == category) out.push_back(e.message);
    return out;
}

void MemoryLogSink::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

std::shared_ptr<LogSink> makeSystemLogSink() {
    // Each call probes again and makes a separate sink; sharing one means passing the pointer on.
    if (JournalLogSink::journalReachable()) return std::make_shared<JournalLogSink>(build::kLogSubsystem);
    return std::make_shared<StderrLogSink>(build::kLogSubsystem);
}

Logger::Logger(std::shared_ptr<LogSink> sink, std::string category)
    : sink_(std::move(sink)), category_(std::move(category)) {}

void Logger::log(LogLevel level, std::string_view message) const {
    // A Logger without a sink is allowed and drops its lines silently.
    if (sink_) sink_->write(level, category_, message);
}

} // namespace zelvor
