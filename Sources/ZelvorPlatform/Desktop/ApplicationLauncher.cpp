/*
 * Looks up and starts desktop applications through GIO, turning each failed launch into a
 * PlatformError. A GError reported by GIO passes to one helper, which frees it and throws.
 */
#include "ZelvorPlatform/Desktop/ApplicationLauncher.hpp"

#include "ZelvorPlatform/Base/PlatformError.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <memory>

namespace zelvor {

namespace {

struct ObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using AppInfo = std::unique_ptr<GDesktopAppInfo, ObjectDeleter>;

// Takes ownership of error. Message and code are copied out before it is freed; a null error, as
// for a missing entry, gives the fallback text and code 0.
[[noreturn]] void fail(GError* error, const std::string& fallback) {
    std::string message = error && error->message ? error->message : fallback;
    const long code = error ? error->code : 0;
    if (error) g_error_free(error);
    throw PlatformError(ApplicationLauncher::kErrorDomain, code, message);
}

} // namespace

bool ApplicationLauncher::isInstalled(const std::string& desktopID) {
    return AppInfo(g_desktop_app_info_new(desktopID.c_str())) != nullptr;
}

void ApplicationLauncher::openWith(const std::string& desktopID, const std::string& uri) {
    AppInfo application(g_desktop_app_info_new(desktopID.c_str()));
    if (!application) fail(nullptr, "The application " + desktopID + " is not installed.");
    // A one-element list on the stack that borrows uri for the length of the launch call, so
    // nothing here needs freeing.
    GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
    GError* error = nullptr;
    if (!g_app_info_launch_uris(G_APP_INFO(application.get()), &uris, nullptr, &error))
        fail(error, "The application " + desktopID + " could not start.");
}

void ApplicationLauncher::openWithDefaultHandler(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) fail(error, "No application opens " + uri + ".");
}

} // namespace zelvor
