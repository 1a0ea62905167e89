#pragma once
#include "ZelvorPlatform/X11/DisplayInfo.hpp"

#include <QObject>

#include <memory>
#include <string>

namespace zelvor {

class DisplayProbe;

// The X server's displays as the screen picker lists them, read by a
// display probe of its own (its own connection and thread, RandR change
// events). displaysChanged() is emitted on the GUI thread after every
// change the probe reports.
class X11DisplayDirectory final : public QObject {
    Q_OBJECT

public:
    // Empty: $DISPLAY.
    explicit X11DisplayDirectory(const std::string& displayName = {}, QObject* parent = nullptr);
    ~X11DisplayDirectory() override;

    DisplayList displays() const;

signals:
    void displaysChanged();

private:
    std::unique_ptr<DisplayProbe> probe_;
};

} // namespace zelvor
