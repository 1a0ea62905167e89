/*
 * Manages the login item as a small key file: its state is read back from disk on every query, and
 * nothing is cached besides the two paths. Installing builds the whole text first, with the
 * program path escaped for the Exec line, and then replaces the file in one step. Failures surface
 * as PlatformError, except in the state query, which folds them into a state.
 */
#include "ZelvorPlatform/Desktop/AutostartEntry.hpp"

#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/Base/BuildInfo.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Files/XdgDirectories.hpp"

#include <cerrno>
#include <glib.h>
#include <memory>
#include <system_error>

namespace zelvor {

namespace {

constexpr std::size_t kEntrySizeCap = 64 * 1024;
constexpr const char* kGroup = "Desktop Entry";

std::filesystem::path ownExecutable() {
    std::error_code error;
    // The kernel keeps this link pointing at the running binary, so the result does not depend on
    // argv or the working directory.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw PlatformError(kPosixErrorDomain, error.value(), "Cannot find where Zelvornic is installed.");
    return path;
}

struct KeyFileDeleter {
    void operator()(GKeyFile* file) const { g_key_file_unref(file); }
};

// A boolean key, absent when missing or not a boolean.
std::optional<bool> booleanKey(GKeyFile* file, const char* key) {
    GError* error = nullptr;
    const gboolean value = g_key_file_get_boolean(file, kGroup, key, &error);
    // GLib returns FALSE on failure as well, so only the error tells a missing or malformed key
    // from a real false.
    if (error) {
        g_error_free(error);
        return std::nullopt;
    }
    return value != FALSE;
}

} // namespace

AutostartEntry::AutostartEntry() : AutostartEntry(Options{}) {}

AutostartEntry::AutostartEntry(Options options)
    : path_((options.directory.empty() ? configHome() / "autostart" : options.directory) / options.fileName),
      program_(options.program) {}

AutostartEntry::State AutostartEntry::state() const {
    std::string text;
    try {
        text = readRegularFileNoFollow(path_, kEntrySizeCap);
    } catch (const PlatformError& error) {
        // Only a missing file is absent. Any other PlatformError from the read, such as one for
        // lacking permission, means disabled.
        return error.info().code == ENOENT ? State::absent : State::disabled;
    }
    std::unique_ptr<GKeyFile, KeyFileDeleter> file(g_key_file_new());
    GError* error = nullptr;
    if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, &error)) {
        g_error_free(error);
        return State::disabled;
    }
    if (!g_key_file_has_group(file.get(), kGroup)) return State::disabled;
    // An absent optional equals neither true nor false, so an entry without Hidden and
    // X-GNOME-Autostart-enabled passes both tests and counts as enabled.
    if (booleanKey(file.get(), "Hidden") == true) return State::disabled;
    if (booleanKey(file.get(), "X-GNOME-Autostart-enabled") == false) return State::disabled;
    return State::enabled;
}

// Escapes in two passes. The path /opt/a$b% is first quoted as "/opt/a\$b%%" and then stored as
// "/opt/a\\$b%%"; a backslash in the path ends up as four.
std::optional<std::string> AutostartEntry::execArgument(const std::string& program) {
    std::string quoted = "\"";
    for (const char c : program) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fall below 0x20, so
        // the test needs the unsigned value.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return std::nullopt;
        // Inside the quotes these four are escaped with a backslash...
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        // ...and a percent sign is a field code unless doubled.
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // The string value's own escaping doubles every backslash once more.
    std::string value;
    for (const char c : quoted) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

std::string AutostartEntry::contents(const std::filesystem::path& program) {
    const auto exec = execArgument(program.string());
    if (!exec) throw PlatformError(kPosixErrorDomain, EINVAL, "Zelvornic is installed at a path a login item cannot name.");
    return std::string("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=") +
           build::kBundleName +
           "\n"
           "Comment=Keeps the last minute of your screen ready to save as a clip\n"
           "Exec=" +
           *exec +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

void AutostartEntry::install() const {
    // The text is built before the disk is touched, so a path that cannot be named throws without
    // leaving a directory behind.
    const std::string text = contents(program_.empty() ? ownExecutable() : program_);
    std::error_code ignored;
    // An error is ignored here because the write that follows cannot succeed without the
    // directory.
    std::filesystem::create_directories(path_.parent_path(), ignored);
    writeFileAtomically(path_, text, 0600);
}

void AutostartEntry::remove() const {
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) throw posixError(errno, "remove the login item");
}

} // namespace zelvor
