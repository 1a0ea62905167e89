/*
 * Judges whether the screen can be captured now from a display probe and a session probe. A
 * missing display probe counts as no access, a missing session probe as no objection.
 */
#include "ZelvorCore/CaptureProbes.hpp"

namespace zelvor {

std::shared_ptr<CaptureProbes> CaptureProbes::make(const std::string& displayName) {
    auto probes = std::make_shared<CaptureProbes>();
    DisplayProbe::Options displayOptions;
    displayOptions.displayName = displayName;
    probes->display = std::make_shared<DisplayProbe>(std::move(displayOptions));
    probes->session = std::make_shared<SessionProbe>();
    return probes;
}

bool CaptureProbes::screenAccess() const { return display && display->screenAccess(); }

bool CaptureProbes::sourceIsAvailable(const CaptureSource& source) const {
    if (!display) return false;
    // Any source that is not a display, such as a window, is judged by the main display.
    const std::uint32_t id = source.kind == "display" ? source.id : display->mainDisplayID();
    if (!display->displayUsable(id)) return false;
    if (!session) return true;
    // Read once so that both flags come from the same state.
    const SessionState state = session->state();
    return !state.locked && state.active;
}

bool CaptureProbes::sessionIsActive() const { return !session || session->isActive(); }

} // namespace zelvor
