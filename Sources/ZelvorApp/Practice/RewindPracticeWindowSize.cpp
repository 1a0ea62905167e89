#include "ZelvorApp/Practice/RewindPracticeWindowSize.hpp"

#include <algorithm>

namespace zelvor {

double RewindPracticeWindowSize::contentHeight(std::optional<double> visibleHeight) {
    if (!visibleHeight) return kPreferredHeight;
    // A screen shorter than the margin would otherwise give a negative height.
    return std::max(kMinimumHeight, std::min(kPreferredHeight, *visibleHeight - kScreenMargin));
}

} // namespace zelvor
