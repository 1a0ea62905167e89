#pragma once
#include "ZelvorApp/Integration/ReportBrowser.hpp"

#include <string>

namespace zelvor {

// Opens an address with the desktop's handler for it (a web page in the
// browser, a settings panel). False when nothing could open it.
class PageOpener {
public:
    virtual ~PageOpener() = default;
    virtual bool openPage(const std::string& address) = 0;
    // Opens a hosted report's page in the browser reports prefer; throws
    // ReportBrowserError (its sentence for the user) when it could not.
    virtual void openReportPage(const std::string& address) { ReportBrowser::open(address); }
};

} // namespace zelvor
