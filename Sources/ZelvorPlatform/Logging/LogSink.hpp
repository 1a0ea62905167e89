#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zelvor {

enum class LogLevel { debug, info, standard, error, fault };

// Where log lines go. Implementations are safe to call from any thread.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(LogLevel level, std::string_view category, std::string_view message) = 0;
};

// journald through sd_journal_send, with SYSLOG_IDENTIFIER, the subsystem and
// the category as fields.
class JournalLogSink final : public LogSink {
public:
    explicit JournalLogSink(std::string subsystem);
    void write(LogLevel level, std::string_view category, std::string_view message) override;
    // True when the journal's socket is there to take lines.
    static bool journalReachable();

private:
    std::string subsystem_;
};

// One line a message on stderr, for machines without a journal.
class StderrLogSink final : public LogSink {
public:
    explicit StderrLogSink(std::string subsystem);
    void write(LogLevel level, std::string_view category, std::string_view message) override;

private:
    std::string subsystem_;
    std::mutex mutex_;
};

// Keeps every line, for tests.
class MemoryLogSink final : public LogSink {
public:
    struct Entry {
        LogLevel level;
        std::string category;
        std::string message;
    };
    void write(LogLevel level, std::string_view category, std::string_view message) override;
    std::vector<Entry> entries() const;
    std::vector<std::string> messages(std::string_view category) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// The process's sink: the journal when reachable, stderr otherwise.
std::shared_ptr<LogSink> makeSystemLogSink();

// A sink and a category; what callers hold to write lines.
class Logger {
public:
    Logger(std::shared_ptr<LogSink> sink, std::string category);
    void log(LogLevel level, std::string_view message) const;
    void info(std::string_view message) const { log(LogLevel::info, message); }
    void standard(std::string_view message) const { log(LogLevel::standard, message); }
    void error(std::string_view message) const { log(LogLevel::error, message); }
    const std::string& category() const { return category_; }
    const std::shared_ptr<LogSink>& sink() const { return sink_; }

private:
    std::shared_ptr<LogSink> sink_;
    std::string category_;
};

} // namespace zelvor
