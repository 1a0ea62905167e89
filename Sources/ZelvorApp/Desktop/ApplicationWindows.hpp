#pragma once
#include <string>

namespace zelvor {

// The application as the desktop sees it: brought forward, hidden as a
// whole, or one of its windows raised by title.
class ApplicationWindows {
public:
    virtual ~ApplicationWindows() = default;
    virtual void activate() = 0;
    virtual void hide() = 0;
    // Makes the first window with exactly this title active and raises it;
    // false when none has it.
    virtual bool raiseWindowTitled(const std::string& title) = 0;
};

} // namespace zelvor
