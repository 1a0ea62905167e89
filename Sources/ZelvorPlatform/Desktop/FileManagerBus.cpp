/*
 * Asks the desktop's file manager over D-Bus to show files or a folder, and falls back to the
 * default handler for the folder's URI when that call fails. Paths become file URIs before the bus
 * is contacted, so an unusable path throws at once and does not trigger the fallback. Each request
 * opens its own connection and blocks until the answer, an error or the timeout.
 */
#include "ZelvorPlatform/Desktop/FileManagerBus.hpp"

#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/Desktop/ApplicationLauncher.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/System/BusConnection.hpp"

#include <cerrno>
#include <glib.h>
#include <memory>
#include <systemd/sd-bus.h>

namespace zelvor {

namespace fs = std::filesystem;

namespace {

struct MessageDeleter {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

std::vector<std::string> urisOf(const std::vector<fs::path>& paths) {
    std::vector<std::string> uris;
    uris.reserve(paths.size());
    for (const fs::path& path : paths) uris.push_back(FileManagerBus::fileUri(path));
    return uris;
}

// The sd-bus string list of a call: NULL-terminated pointers into `uris`.
std::vector<char*> stringList(const std::vector<std::string>& uris) {
    // The pointers stay valid only while uris is alive and unchanged. The cast is there because
    // sd-bus takes a non-const list.
    std::vector<char*> list;
    for (const std::string& uri : uris) list.push_back(const_cast<char*>(uri.c_str()));
    list.push_back(nullptr);
    return list;
}

void openWithDefaultHandlerOrFail(const fs::path& folder, const std::string& busFailure) {
    try {
        ApplicationLauncher::openWithDefaultHandler(FileManagerBus::fileUri(folder));
    } catch (const PlatformError& error) {
        // The launcher's domain and code are kept, while the message joins both reasons, the bus
        // failure first.
        throw PlatformError(error.info().domain, error.info().code,
                            "No file manager could open " + folder.string() + " (" + busFailure + "; " + error.what() + ").");
    }
}

} // namespace

std::string FileManagerBus::fileUri(const fs::path& path) {
    const std::string text = path.string();
    // Checked first because c_str() below would silently end the path at the NUL and name a
    // different file.
    if (hasNulByte(text)) throw posixError(EINVAL, "path holds a NUL byte");
    if (!path.is_absolute()) throw posixError(EINVAL, text + " is not an absolute path");
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(text.c_str(), nullptr, &error);
    if (!uri) {
        // The text must be copied before the GError that holds it is freed.
        const std::string message = error ? error->message : text + " cannot be written as a file URI";
        if (error) g_error_free(error);
        throw posixError(EINVAL, message);
    }
    std::string result(uri);
    g_free(uri);
    return result;
}

bool FileManagerBus::call(const char* method, const std::vector<std::string>& uris,
                          const std::optional<std::string>& busAddress, std::string* failure) {
    // Returns false so that each failing step can report and leave in one statement; failure may
    // be null when the caller wants no reason.
    const auto failed = [failure](std::string text) {
        if (failure) *failure = std::move(text);
        return false;
    };
    BusConnection bus = BusConnection::openSession(busAddress);
    if (!bus) return failed("the session bus cannot be reached");
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus.get(), &raw, kService, kObjectPath, kInterface, method) < 0)
        return failed("the call cannot be made");
    // Owns the message from here on, so the early returns below release it.
    Message call(raw);
    std::vector<char*> list = stringList(uris);
    if (sd_bus_message_append_strv(call.get(), list.data()) < 0 || sd_bus_message_append(call.get(), "s", "") < 0)
        return failed("the call cannot be made");
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int result = sd_bus_call(bus.get(), call.get(), kCallTimeoutMicroseconds, &error, &reply);
    // Only success matters, so the reply is dropped unread; it is null after a failed call, which
    // the unref accepts.
    sd_bus_message_unref(reply);
    if (result < 0) {
        std::string text = error.message ? error.message : (error.name ? error.name : "the file manager did not answer");
        sd_bus_error_free(&error);
        return failed(std::move(text));
    }
    sd_bus_error_free(&error);
    return true;
}

void FileManagerBus::showItems(const std::vector<fs::path>& files, const std::optional<std::string>& busAddress) {
    // An empty list is no failure, and the fallback's front() needs at least one file.
    if (files.empty()) return;
    std::string failure;
    if (call("ShowItems", urisOf(files), busAddress, &failure)) return;
    // The fallback opens one folder only, that of the first file: for /a/x.mp4 and /b/y.mp4 it
    // opens /a, with no file selected.
    openWithDefaultHandlerOrFail(files.front().parent_path(), failure);
}

void FileManagerBus::showFolder(const fs::path& folder, const std::optional<std::string>& busAddress) {
    std::string failure;
    if (call("ShowFolders", urisOf({folder}), busAddress, &failure)) return;
    // The folder itself is opened here, not its parent.
    openWithDefaultHandlerOrFail(folder, failure);
}

} // namespace zelvor
