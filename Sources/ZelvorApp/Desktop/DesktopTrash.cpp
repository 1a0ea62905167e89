/*
 * Forwards the move to FreedesktopTrash and lets its exceptions reach the caller unchanged.
 */
#include "ZelvorApp/Desktop/DesktopTrash.hpp"

#include "ZelvorPlatform/Desktop/FreedesktopTrash.hpp"

namespace zelvor {

void DesktopTrash::moveToTrash(const std::filesystem::path& item) { FreedesktopTrash::moveToTrash(item); }

} // namespace zelvor
