/*
 * Answers whether capture may run, from the states held by a display probe and an optional session
 * probe. The instance methods read those states, and the static rule judges a source from them.
 */
#include "ZelvorCore/Engine/CaptureProbes.hpp"

namespace zelvor {

std::shared_ptr<CaptureProbes> CaptureProbes::make(const std::string& displayName) {
    auto probes = std::make_shared<CaptureProbes>();
    DisplayProbe::Options displayOptions;
    displayOptions.displayName = displayName;
    probes->display = std::make_shared<DisplayProbe>(std::move(displayOptions));
    probes->session = std::make_shared<SessionProbe>();
    return probes;
}

bool CaptureProbes::screenAccess() const {
    if (!display) return false;
    const DisplayProbeState state = display->state();
    // While reconnecting this can be true although sourceIsAvailable, which needs the state's
    // screenAccess itself, is false.
    return state.screenAccess || state.reconnecting;
}

bool CaptureProbes::sourceIsAvailable(const CaptureSource& source) const {
    if (!display) return false;
    return sourceIsAvailable(source, display->state(), session ? session->state() : SessionState{});
}

bool CaptureProbes::sourceIsAvailable(const CaptureSource& source, const DisplayProbeState& display,
                                      const SessionState& session) {
    // A window source with id 7 is judged by the main display, say 1; if find has no entry for 1,
    // the null result counts as unavailable.
    const std::uint32_t id = source.kind == "display" ? source.id : display.displays.mainDisplayID;
    const DisplayInfo* shown = display.displays.find(id);
    if (!display.screenAccess || !shown || !shown->active || displayAsleep(display.dpms)) return false;
    return !session.locked && session.active;
}

bool CaptureProbes::sessionIsActive() const { return !session || session->isActive(); }

} // namespace zelvor
