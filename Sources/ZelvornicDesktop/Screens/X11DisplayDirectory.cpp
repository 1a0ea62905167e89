#include "ZelvornicDesktop/Screens/X11DisplayDirectory.hpp"

#include "ZelvorPlatform/X11/DisplayProbe.hpp"

#include <QMetaObject>

namespace zelvor {

X11DisplayDirectory::X11DisplayDirectory(const std::string& displayName, QObject* parent) : QObject(parent) {
    DisplayProbe::Options options;
    options.displayName = displayName;
    options.onEvent = [this](DisplayProbeEvent event) {
        if (event == DisplayProbeEvent::displaysChanged || event == DisplayProbeEvent::screenAccessRestored ||
            event == DisplayProbeEvent::screenAccessLost)
            QMetaObject::invokeMethod(this, &X11DisplayDirectory::displaysChanged, Qt::QueuedConnection);
    };
    probe_ = std::make_unique<DisplayProbe>(std::move(options));
}

// The probe's thread ends first, so nothing is queued to this object after;
// what is already queued goes with it.
X11DisplayDirectory::~X11DisplayDirectory() { probe_.reset(); }

DisplayList X11DisplayDirectory::displays() const { return probe_->state().displays; }

} // namespace zelvor
