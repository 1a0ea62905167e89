#include "ZelvorApp/Inventory/ClipInventoryState.hpp"

namespace zelvor {

const SavedCapture* ClipInventoryState::find(const std::string& captureID) const {
    for (const SavedCapture& capture : captures.value())
        if (capture.id() == captureID) return &capture;
    return nullptr;
}

} // namespace zelvor
