#pragma once
#include <string>

namespace zelvor {

// The desktop clipboard; the text replaces whatever it held.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual void copyText(const std::string& text) = 0;
};

} // namespace zelvor
