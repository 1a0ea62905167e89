#include "ZelvorApp/Practice/RewindPracticeWindowSize.hpp"

#include <algorithm>

namespace zelvor {

double RewindPracticeWindowSize::contentHeight(std::optional<double> visibleHeight, double neededHeight) {
    const double wanted = std::max(kPreferredHeight, neededHeight);
    if (!visibleHeight) return wanted;
    // A screen shorter than the margin would otherwise give a negative height.
    return std::max(kMinimumHeight, std::min(wanted, *visibleHeight - kScreenMargin));
}

} // namespace zelvor
