#include "ZelvorApp/Desktop/DesktopPageOpener.hpp"

#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/Desktop/ApplicationLauncher.hpp"

#include <glib.h>

namespace zelvor {

bool DesktopPageOpener::openPage(const std::string& address) {
    // Without a scheme there is no handler to choose, and the text could pass for a program's switch.
    gchar* scheme = g_uri_parse_scheme(address.c_str());
    if (!scheme || address.find('\0') != std::string::npos) {
        g_free(scheme);
        return false;
    }
    g_free(scheme);
    try {
        ApplicationLauncher::openWithDefaultHandler(address);
        return true;
    } catch (const PlatformError&) {
        return false;
    }
}

} // namespace zelvor
