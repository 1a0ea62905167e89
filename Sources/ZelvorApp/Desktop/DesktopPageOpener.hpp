#pragma once
#include "ZelvorApp/Desktop/PageOpener.hpp"

namespace zelvor {

// Opens an address with GIO's default handler of its scheme, as one
// argument of the handler's program (never through a shell).
class DesktopPageOpener final : public PageOpener {
public:
    // False for an address without a scheme, or when no handler could start.
    bool openPage(const std::string& address) override;
};

} // namespace zelvor
