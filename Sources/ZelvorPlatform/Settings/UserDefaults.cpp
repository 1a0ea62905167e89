/*
 * Keeps settings as one JSON object in memory, read when the store is constructed and written back
 * whole after a change. Getters take a copy under the mutex and return nothing when the key is
 * absent or holds another type. Setters change memory first and then write, so a false result
 * still leaves the new value readable in this process. Methods ending in Locked expect the caller
 * to hold the mutex. Content that could not be used is moved aside before the first write replaces
 * it.
 */
#include "ZelvorPlatform/Settings/UserDefaults.hpp"

#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Files/XdgDirectories.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace zelvor {

namespace {

Logger defaultLogger() { return Logger(makeSystemLogSink(), "defaults"); }

struct ReadValues {
    Json values = Json::object();
    // Something was there that gave no settings.
    bool damaged = false;
};

// Never throws for a PlatformError or JsonError: each failure ends in an empty object, and the
// damaged flag tells the caller whether there is a file worth keeping.
ReadValues readValues(const std::filesystem::path& file, const Logger& log) {
    std::string text;
    try {
        text = readRegularFileNoFollow(file, UserDefaults::kMaximumFileBytes);
    } catch (const PlatformError& error) {
        // A missing file is the normal first start: nothing is logged, and damaged stays false so
        // that the first write has nothing to set aside.
        if (error.info().code == ENOENT) return {};
        log.error("The settings file cannot be read; defaults apply: " + std::string(error.what()));
        return {Json::object(), true};
    }
    try {
        Json values = decodeJson(text, log);
        if (values.is_object()) return {std::move(values), false};
        log.error("The settings file holds no JSON object; defaults apply.");
    } catch (const JsonError&) {
        // decodeJson has logged why.
    }
    return {Json::object(), true};
}

// The file a link at `file` names when it is a regular file of this user's;
// nothing (with the reason logged) for any other link.
std::optional<std::filesystem::path> linkTarget(const std::filesystem::path& file, const Logger& log) {
    std::error_code error;
    // canonical follows the whole chain of links, so the lstat below looks at the final item. It
    // fails when the chain ends in nothing.
    const std::filesystem::path target = std::filesystem::canonical(file, error);
    struct ::stat status {};
    if (error || ::lstat(target.c_str(), &status) != 0) {
        log.error("The settings file is a symbolic link to nothing; it is left alone and changes hold until Zelvornic quits.");
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode) || status.st_uid != ::getuid()) {
        log.error("The settings file is a symbolic link to " + target.string() +
                  ", which is not a regular file of this user's; it is left alone and changes hold until Zelvornic quits.");
        return std::nullopt;
    }
    return target;
}

// The folder is ours alone: made 0700, its parents as the system makes them.
void ensureFolder(const std::filesystem::path& folder) {
    // A folder that already exists keeps the permissions it has; 0700 applies just to one created
    // here.
    if (itemTypeNoFollow(folder) == ItemType::directory) return;
    std::error_code ignored;
    std::filesystem::create_directories(folder.parent_path(), ignored);
    try {
        createDirectory(folder, 0700);
    } catch (const PlatformError& error) {
        // EEXIST means the name is already taken, for example by a folder made since the check
        // above or by a link to one, and the write goes ahead with it.
        if (error.info().code != EEXIST) throw;
    }
}

} // namespace

// For an accepted link, target_ becomes the file it leads to, so later writes replace that file
// and the link survives. For a refused link nothing is read and writable_ turns false, which makes
// writeLocked give up before it touches the disk.
UserDefaults::UserDefaults(std::filesystem::path file, std::optional<Logger> log)
    : file_(std::move(file)), target_(file_), log_(log ? std::move(*log) : defaultLogger()) {
    if (itemTypeNoFollow(file_) == ItemType::symbolicLink) {
        const auto target = linkTarget(file_, log_);
        if (!target) {
            writable_ = false;
            return;
        }
        target_ = *target;
    }
    ReadValues read = readValues(target_, log_);
    values_ = std::move(read.values);
    damaged_ = read.damaged;
}

std::filesystem::path UserDefaults::damagedCopy() const {
    return target_.parent_path() / (target_.filename().string() + ".damaged");
}

// Renames the unusable file, for example defaults.json to defaults.json.damaged. True means the
// write may go ahead, also when an earlier copy exists or the file has since vanished. On any
// other error damaged_ stays set, so the next change tries again.
bool UserDefaults::keepDamagedLocked() {
    const std::filesystem::path copy = damagedCopy();
    // RENAME_NOREPLACE makes the check and the rename one step, so the first damaged copy is never
    // overwritten by a later one.
    if (::renameat2(AT_FDCWD, target_.c_str(), AT_FDCWD, copy.c_str(), RENAME_NOREPLACE) == 0) {
        log_.error("The damaged settings file is kept as " + copy.string() + ".");
    } else if (errno == EEXIST) {
        log_.error("The damaged settings file is replaced; an earlier damaged one stays kept as " + copy.string() + ".");
    } else if (errno != ENOENT) {
        log_.error("The damaged settings file cannot be kept aside, so it is not replaced; changes hold until "
                   "Zelvornic quits: " + std::string(std::strerror(errno)));
        return false;
    }
    damaged_ = false;
    return true;
}

std::filesystem::path UserDefaults::standardLocation() { return configHome() / "Zelvornic" / "defaults.json"; }

// Returns a copy, so what a getter hands out stays valid after the mutex is released and values_
// changes.
std::optional<Json> UserDefaults::valueLocked(std::string_view key) const {
    const auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return *found;
}

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
    const std::lock_guard lock(mutex_);
    const auto value = valueLocked(key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<double> UserDefaults::number(std::string_view key) const {
    const std::lock_guard lock(mutex_);
    const auto value = valueLocked(key);
    // Integers pass too: a stored 3 reads as 3.0.
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

std::optional<std::int64_t> UserDefaults::integer(std::string_view key) const {
    const std::lock_guard lock(mutex_);
    const auto value = valueLocked(key);
    if (!value) return std::nullopt;
    // Must come before the is_number_integer test, which is also true for unsigned values. Without
    // the range check, 9223372036854775808 would turn into a negative number; here it gives
    // nothing.
    if (value->is_number_unsigned()) {
        const auto unsignedValue = value->get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    // A floating-point value gives nothing even when it is whole, such as 3.0.
    return std::nullopt;
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    const std::lock_guard lock(mutex_);
    const auto value = valueLocked(key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<Json> UserDefaults::object(std::string_view key) const {
    const std::lock_guard lock(mutex_);
    auto value = valueLocked(key);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

bool UserDefaults::contains(std::string_view key) const {
    const std::lock_guard lock(mutex_);
    return values_.contains(key);
}

bool UserDefaults::set(std::string_view key, bool value) { return store(key, Json(value)); }
bool UserDefaults::set(std::string_view key, std::int64_t value) { return store(key, Json(value)); }
bool UserDefaults::set(std::string_view key, std::string value) { return store(key, Json(std::move(value))); }

bool UserDefaults::set(std::string_view key, double value) {
    // JSON has no NaN or infinity; such a value would make the file unreadable.
    if (!std::isfinite(value)) throw std::invalid_argument("A setting must be a finite number.");
    return store(key, Json(value));
}

bool UserDefaults::setObject(std::string_view key, Json value) {
    if (!value.is_object()) throw std::invalid_argument("setObject takes a JSON object.");
    encodeJson(value); // refuses a non-finite number before anything changes
    return store(key, std::move(value));
}

bool UserDefaults::remove(std::string_view key) {
    const std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    // An absent key counts as success without a write, so the file is neither created nor touched.
    if (found == values_.end()) return true;
    values_.erase(found);
    return writeLocked();
}

bool UserDefaults::store(std::string_view key, Json value) {
    const std::lock_guard lock(mutex_);
    values_[std::string(key)] = std::move(value);
    return writeLocked();
}

bool UserDefaults::writeLocked() {
    if (!writable_) return false; // the refused link was logged when the store was made
    // Has to precede the write, which would otherwise replace the damaged content before it was
    // kept.
    if (damaged_ && !keepDamagedLocked()) return false;
    try {
        // Skipped for a link, whose target was found at construction, so its folder already
        // existed then.
        if (target_ == file_) ensureFolder(file_.parent_path());
        writeFileAtomically(target_, encodeJson(values_, JsonStyle::pretty) + "\n", 0600);
        return true;
    } catch (const std::exception& error) {
        // The change stays in values_, and since each write encodes the whole object, the next one
        // that succeeds saves it as well.
        log_.error("The settings file cannot be written; the change holds until Zelvornic quits: " +
                   std::string(error.what()));
        return false;
    }
}

} // namespace zelvor
