/*
 * Hands one path to GIO to be trashed and turns a GIO failure into a PlatformError carrying GIO's
 * own code and message.
 */
#include "ZelvorPlatform/Desktop/FreedesktopTrash.hpp"

#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"

#include <cerrno>
#include <gio/gio.h>
#include <memory>

namespace zelvor {

namespace {

struct ObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};

} // namespace

void FreedesktopTrash::moveToTrash(const std::filesystem::path& item) {
    if (hasNulByte(item.string())) throw posixError(EINVAL, "path holds a NUL byte");
    const std::unique_ptr<GFile, ObjectDeleter> file(g_file_new_for_path(item.c_str()));
    GError* error = nullptr;
    if (g_file_trash(file.get(), nullptr, &error)) return;
    // Message and code are copied out before g_error_free releases the string; with no error set,
    // a sentence built here and code 0 stand in.
    const std::string message = error && error->message ? error->message : "Could not move " + item.string() + " to the Trash.";
    const long code = error ? error->code : 0;
    if (error) g_error_free(error);
    throw PlatformError(kErrorDomain, code, message);
}

} // namespace zelvor
