#pragma once
#include <string>

namespace zelvor {

// Opening addresses in desktop applications through GIO: an application by
// its desktop entry id (found on $XDG_DATA_HOME and $XDG_DATA_DIRS), or the
// default handler of the address's scheme. GIO starts the program from its
// entry's Exec line as an argument list, with the address as one argument;
// no shell is involved.
class ApplicationLauncher {
public:
    // Domain of the failures GIO reports.
    static constexpr const char* kErrorDomain = "GIO";

    // True when an entry with this id ("google-chrome.desktop") is installed.
    static bool isInstalled(const std::string& desktopID);
    // Throws PlatformError when the entry is missing or the program cannot start.
    static void openWith(const std::string& desktopID, const std::string& uri);
    // Throws PlatformError when no handler is set or it cannot start.
    static void openWithDefaultHandler(const std::string& uri);
};

} // namespace zelvor
