/*
 * Presents the trim control to assistive technology as a group with two slider children. The
 * installed factory builds the group when Qt asks about a control; the group registers one
 * interface per handle and keeps only their ids, through which it later finds them. The handles
 * hold no values of their own: they read the control's current state at each query and send
 * changes through its set, step and focusHandle, so they obey the same limits as mouse and
 * keyboard.
 */
#include "ZelvornicDesktop/Review/TrimControlAccessible.hpp"

#include "ZelvornicDesktop/Review/TrimControl.hpp"

#include <QMetaType>
#include <QPointer>
#include <QWindow>

#include <mutex>

namespace zelvor {

namespace {

constexpr std::array kEndpoints{ClipRangeEndpoint::start, ClipRangeEndpoint::end};

// Serves both as the slot in handles_ and as the child number Qt sees: start is 0, end is 1.
int indexOf(ClipRangeEndpoint endpoint) { return endpoint == ClipRangeEndpoint::start ? 0 : 1; }

bool isNumber(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

// One handle of the control, as a slider.
class TrimHandleAccessible final : public QAccessibleInterface,
                                   public QAccessibleValueInterface,
                                   public QAccessibleActionInterface {
public:
    TrimHandleAccessible(TrimControl* control, ClipRangeEndpoint endpoint) : control_(control), endpoint_(endpoint) {}

    // The QPointer turns null when the control is destroyed, so an interface that outlasts it
    // reports itself invalid and the other methods fall back to empty results.
    bool isValid() const override { return !control_.isNull(); }
    // A handle is not a QObject, so Qt can find it only by the id given at registration.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return control_ && control_->window() ? control_->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    // Qt caches one interface per object, so this query leads back to the group that lists this
    // handle as a child.
    QAccessibleInterface* parent() const override {
        return control_ ? QAccessible::queryAccessibleInterface(control_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text kind) const override {
        switch (kind) {
        case QAccessible::Name:
            return QString::fromUtf8(clipRangeLabel(endpoint_));
        case QAccessible::Help:
        case QAccessible::Description:
            return QString::fromUtf8(clipRangeHelp);
        case QAccessible::Value:
            return control_ ? QString::fromStdString(control_->values().valueText(endpoint_)) : QString();
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        if (!control_) return {};
        const TrimGeometry layout = control_->geometry();
        // The handle's position follows from the current values and the frame from that position,
        // both in widget coordinates. The casts drop fractions, so 12.7 becomes 12, and the corner
        // is then mapped because Qt expects screen coordinates, which the group's childAt also
        // relies on.
        const TrimRect frame = layout.handleFrame(layout.position(control_->values(), endpoint_));
        const QRect local(static_cast<int>(frame.x), static_cast<int>(frame.y), static_cast<int>(frame.width),
                          static_cast<int>(frame.height));
        return QRect(control_->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::Slider; }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!control_) return state;
        state.focusable = control_->isTrimmable();
        // The widget holds the focus for both handles and remembers the last one after losing it,
        // so both conditions are needed to report one focused slider at most.
        state.focused = control_->hasFocus() && control_->focusedEndpoint() == endpoint_;
        state.disabled = !control_->isTrimmable();
        state.invisible = !control_->isVisible();
        return state;
    }
    // Qt casts the returned void pointer straight to the requested interface, so each branch must
    // first convert to that base; with several bases a plain this could have the wrong address.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    // The value: the handle's seconds; a number moves it as a drag would.
    QVariant currentValue() const override { return control_ ? control_->values().seconds(endpoint_) : 0.0; }
    // The number is a target in seconds, not a step, and it passes through set, so the value read
    // back can differ from the one requested.
    void setCurrentValue(const QVariant& value) override {
        if (control_ && isNumber(value)) control_->set(endpoint_, value.toDouble());
    }
    QVariant maximumValue() const override {
        return control_ ? control_->values().accessibleMaximum(endpoint_) : QVariant();
    }
    QVariant minimumValue() const override {
        return control_ ? control_->values().accessibleMinimum(endpoint_) : QVariant();
    }
    QVariant minimumStepSize() const override { return ClipRangeValues::step; }

    QStringList actionNames() const override {
        return {increaseAction(), decreaseAction(), setFocusAction()};
    }
    void doAction(const QString& name) override {
        if (!control_) return;
        // With a step of a tenth, increasing from 2.5 asks for 2.6 and decreasing asks for 2.4. An
        // unknown name matches nothing and changes nothing.
        if (name == increaseAction()) control_->step(endpoint_, ClipRangeValues::step);
        if (name == decreaseAction()) control_->step(endpoint_, -ClipRangeValues::step);
        if (name == setFocusAction()) control_->focusHandle(endpoint_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<TrimControl> control_;
    ClipRangeEndpoint endpoint_;
};

// TrimControl declares no Q_OBJECT, so the class name Qt passes cannot identify it and the
// object's real type is tested instead. Returning null lets Qt try its other factories.
QAccessibleInterface* makeInterface(const QString&, QObject* object) {
    if (auto* control = dynamic_cast<TrimControl*>(object)) return new TrimControlAccessible(control);
    return nullptr;
}

} // namespace

// Registration hands each handle interface to Qt's cache, which owns it from then on.
TrimControlAccessible::TrimControlAccessible(TrimControl* control) : QAccessibleWidget(control, QAccessible::Grouping) {
    for (const ClipRangeEndpoint endpoint : kEndpoints)
        handles_[indexOf(endpoint)] = QAccessible::registerAccessibleInterface(new TrimHandleAccessible(control, endpoint));
}

// The handles have no object whose destruction would clear them from Qt's cache, so they must be
// deleted here by id.
TrimControlAccessible::~TrimControlAccessible() {
    for (const QAccessible::Id id : handles_) QAccessible::deleteAccessibleInterface(id);
}

// Must run before Qt is first asked about a control, since Qt keeps the interface it made then.
void TrimControlAccessible::install() {
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(makeInterface); });
}

// The query creates the group on first use, and its handles with it.
QAccessibleInterface* TrimControlAccessible::handle(TrimControl& control, ClipRangeEndpoint endpoint) {
    QAccessibleInterface* group = QAccessible::queryAccessibleInterface(&control);
    return group ? group->child(indexOf(endpoint)) : nullptr;
}

// The cast holds because the constructor accepts nothing but a TrimControl.
TrimControl* TrimControlAccessible::control() const { return static_cast<TrimControl*>(widget()); }

int TrimControlAccessible::childCount() const { return static_cast<int>(handles_.size()); }

// With two handles, only 0 and 1 pass; other indexes give null.
QAccessibleInterface* TrimControlAccessible::child(int index) const {
    if (index < 0 || index >= childCount()) return nullptr;
    return QAccessible::accessibleInterface(handles_[index]);
}

int TrimControlAccessible::indexOfChild(const QAccessibleInterface* child) const {
    for (int i = 0; i < childCount(); ++i)
        if (QAccessible::accessibleInterface(handles_[i]) == child) return i;
    return -1;
}

// Takes screen coordinates, as rect returns them. Where the handles overlap the start handle wins
// because it is tested first; a point on the track between them gives null.
QAccessibleInterface* TrimControlAccessible::childAt(int x, int y) const {
    for (int i = 0; i < childCount(); ++i) {
        QAccessibleInterface* handle = child(i);
        if (handle && handle->rect().contains(x, y)) return handle;
    }
    return nullptr;
}

QAccessibleInterface* TrimControlAccessible::focusChild() const {
    if (!control()->hasFocus()) return nullptr;
    return child(indexOf(control()->focusedEndpoint()));
}

} // namespace zelvor
