#pragma once
#include "ZelvornicDesktop/App/WindowContents.hpp"

namespace zelvor {

// The application's own views in the delegate's windows: the editor, the
// clip list, Settings, the review panel's content and the practice window.
// The program and the whole-program tests wire the same ones.
WindowContents applicationViews();

} // namespace zelvor
