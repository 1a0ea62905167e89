/*
 * Picks the theme's colours from a palette and applies them to labels and window backgrounds. Each
 * choice between dark and light goes through isDark(), and the overloads without a palette pass in
 * the application's. Nothing is cached, so a colour stored in a widget's palette must be set again
 * after a change, which PaperFollower does for paper.
 */
#include "ZelvornicDesktop/Theme/NativeTheme.hpp"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QObject>
#include <QWidget>

namespace zelvor::NativeTheme {

namespace {

QColor rgb255(int red, int green, int blue) { return QColor::fromRgbF(red / 255.0f, green / 255.0f, blue / 255.0f); }

// Keeps a widget's window colour paper across palette changes.
class PaperFollower final : public QObject {
public:
    // The widget is the parent, so the follower is deleted with it and the reference stays valid.
    // The filter sits on the application object, where the palette change is announced.
    explicit PaperFollower(QWidget& widget) : QObject(&widget), widget_(widget) {
        apply();
        qApp->installEventFilter(this);
    }

private:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) apply();
        // Only observes: returning false lets the event carry on to its receiver.
        return false;
    }
    void apply() {
        QPalette palette = widget_.palette();
        // Starting from the widget's own palette keeps its other roles; only the window colour is
        // replaced.
        palette.setColor(QPalette::Window, paper());
        widget_.setPalette(palette);
    }

    QWidget& widget_;
};

} // namespace

// A lightness of exactly 0.5 counts as light.
bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightnessF() < 0.5; }
bool isDark() { return isDark(QGuiApplication::palette()); }

QColor accent(const QPalette& palette) {
    return isDark(palette) ? rgb255(238, 137, 103) : QColor::fromRgbF(0.65f, 0.28f, 0.16f);
}
QColor accent() { return accent(QGuiApplication::palette()); }

QColor onAccent(const QPalette& palette) { return isDark(palette) ? rgb255(33, 27, 22) : QColor(Qt::white); }
QColor onAccent() { return onAccent(QGuiApplication::palette()); }

// Each paper stays on its own side of the isDark() threshold, about 0.12 and 0.98 in lightness, so
// a palette already holding paper still gives the same answer.
QColor paper(const QPalette& palette) { return isDark(palette) ? rgb255(32, 33, 30) : rgb255(251, 250, 247); }
QColor paper() { return paper(QGuiApplication::palette()); }

QColor controlAccent(const QPalette& palette) { return palette.color(QPalette::Active, QPalette::Highlight); }

QColor secondaryText(const QPalette& palette) {
    QColor colour = palette.color(QPalette::WindowText);
    // Sets the alpha rather than multiplying it, so fading a faded colour again leaves it at 0.6.
    colour.setAlphaF(0.6f);
    return colour;
}

void styleAsCaption(QLabel& label) {
    QFont font = label.font();
    // Scales the current size, so call this once per label: 10 points become 8.5, and a second
    // call would give 7.225.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label.setFont(font);
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, secondaryText(palette));
    label.setPalette(palette);
    label.setWordWrap(true);
    // Captions carry the recorder's and the displays' own texts: never markup.
    label.setTextFormat(Qt::PlainText);
}

void usePaperBackground(QWidget& widget) {
    widget.setAutoFillBackground(true);
    new PaperFollower(widget);
}

} // namespace zelvor::NativeTheme
