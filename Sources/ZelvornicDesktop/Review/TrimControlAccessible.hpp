#pragma once
#include "ZelvorApp/Review/ClipRangeValues.hpp"

#include <QAccessible>
#include <QAccessibleWidget>

#include <array>

namespace zelvor {

class TrimControl;

// What assistive technology sees of the trim control: a group holding two
// sliders, "Clip start" and "Clip end", each with its value ("2.5 seconds"),
// its range, a settable value and increase and decrease actions that step by
// a tenth of a second. The handles have no widget of their own; their
// interfaces belong to the control's and are removed with it.
class TrimControlAccessible final : public QAccessibleWidget {
public:
    explicit TrimControlAccessible(TrimControl* control);
    ~TrimControlAccessible() override;

    // Makes Qt build this interface for every trim control; once per process.
    static void install();
    // A handle's interface, or none when Qt gives the control none.
    static QAccessibleInterface* handle(TrimControl& control, ClipRangeEndpoint endpoint);

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

private:
    TrimControl* control() const;

    std::array<QAccessible::Id, 2> handles_{};
};

} // namespace zelvor
