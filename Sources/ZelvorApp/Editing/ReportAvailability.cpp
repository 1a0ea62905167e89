/*
 * Answers from the application state: a hosted configuration or a workspace is enough.
 */
#include "ZelvorApp/Editing/ReportAvailability.hpp"

#include "ZelvorApp/State/AppState.hpp"

namespace zelvor {

bool ReportAvailability::inBuild(const AppState& state) {
    return state.hostedConfiguration().has_value() || state.workspace().has_value();
}

} // namespace zelvor
