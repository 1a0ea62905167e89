#pragma once
#include "ZelvorPlatform/Files/Json.hpp"
#include "ZelvorPlatform/Logging/LogSink.hpp"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zelvor {

// The user's settings: one JSON object in one file, read once when the store
// is made and written whole, atomically and with mode 0600, on every change.
// Getters are strict: a value of another JSON type than the getter reads
// (a string where a number is wanted, a fraction where an integer is)
// reads as absent, so a damaged or hand-edited file falls back to defaults
// instead of failing. A file that is missing, unreadable, larger than
// kMaximumFileBytes or not a JSON object reads as empty and is replaced by the
// next change; one that was there is first kept beside it as
// "defaults.json.damaged" (the first such copy stays, a later damage does not
// replace it). A symbolic link to a regular file of this user's is read and
// written through (the link stays); any other link is left alone, and the
// values then hold for this run only.
//
// Safe from any thread (one mutex); the application's models use it from the
// main executor.
class UserDefaults {
public:
    static constexpr std::size_t kMaximumFileBytes = 1 << 20;

    // The store at `file`; its folder is made (0700) on the first write.
    explicit UserDefaults(std::filesystem::path file, std::optional<Logger> log = std::nullopt);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // $XDG_CONFIG_HOME/Zelvornic/defaults.json.
    static std::filesystem::path standardLocation();
    // Where a damaged file is kept: beside the file the store writes.
    std::filesystem::path damagedCopy() const;

    const std::filesystem::path& file() const { return file_; }

    std::optional<bool> boolean(std::string_view key) const;
    // Any JSON number.
    std::optional<double> number(std::string_view key) const;
    // A JSON integer that fits; 3.0 or 3.5 read as absent.
    std::optional<std::int64_t> integer(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    // A JSON object (records such as the shortcut preference).
    std::optional<Json> object(std::string_view key) const;
    bool contains(std::string_view key) const;

    // Each change is written at once. A write that fails keeps the value for
    // this run, logs the failure and returns false.
    bool set(std::string_view key, bool value);
    bool set(std::string_view key, double value);
    bool set(std::string_view key, std::int64_t value);
    bool set(std::string_view key, std::string value);
    bool set(std::string_view key, const char* value) { return set(key, std::string(value)); }
    // Only an object is taken; anything else is refused with std::invalid_argument.
    bool setObject(std::string_view key, Json value);
    bool remove(std::string_view key);

private:
    std::optional<Json> valueLocked(std::string_view key) const;
    bool store(std::string_view key, Json value);
    bool writeLocked();
    bool keepDamagedLocked();

    std::filesystem::path file_;
    // The file read and written: file_, or the regular file its link names.
    std::filesystem::path target_;
    // False for a link the store refuses to follow: nothing is written then.
    bool writable_ = true;
    // What is there is unreadable as settings and not yet kept aside.
    bool damaged_ = false;
    Logger log_;
    mutable std::mutex mutex_;
    Json values_ = Json::object();
};

} // namespace zelvor
