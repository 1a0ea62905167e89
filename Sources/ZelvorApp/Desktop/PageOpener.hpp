#pragma once
#include <string>

namespace zelvor {

// Opens an address with the desktop's handler for it (a web page in the
// browser, a settings panel). False when nothing could open it.
class PageOpener {
public:
    virtual ~PageOpener() = default;
    virtual bool openPage(const std::string& address) = 0;
};

} // namespace zelvor
