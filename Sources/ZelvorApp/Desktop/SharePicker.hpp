#pragma once
#include <filesystem>

namespace zelvor {

// Offers one file to the user's choice of destination (copy it, show it in
// Files, open it with an application), beside the active window, or the
// application's main window when it is shown and none is active.
class SharePicker {
public:
    virtual ~SharePicker() = default;
    // False when there is no window to show the choice beside.
    virtual bool share(const std::filesystem::path& file) = 0;
};

} // namespace zelvor
