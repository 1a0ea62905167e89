#pragma once
#include "ZelvorApp/Desktop/Trash.hpp"

namespace zelvor {

// The user's freedesktop Trash, through GIO.
class DesktopTrash final : public Trash {
public:
    // Throws PlatformError carrying GIO's sentence.
    void moveToTrash(const std::filesystem::path& item) override;
};

} // namespace zelvor
