#pragma once
#include <stdexcept>
#include <string>

namespace zelvor {

class ReportBrowserError : public std::runtime_error {
public:
    ReportBrowserError()
        : std::runtime_error("Your report is being prepared, but the browser could not open. Choose Open report to try again.") {}
};

// Opens a hosted report's page: in Google Chrome when it is installed (even
// when another browser is the default), otherwise in the default browser.
class ReportBrowser {
public:
    static constexpr const char* kPreferredBrowser = "google-chrome.desktop";

    // Throws ReportBrowserError. Only http and https addresses are opened: the
    // address comes from the service, and anything else (a file, or text a
    // browser would take for one of its switches) is refused. A failure of the
    // preferred browser does not fall back to the default one.
    static void open(const std::string& url);
};

} // namespace zelvor
