#pragma once

class QWidget;

namespace zelvor {

// What a window asks its owner before it closes and tells it afterwards.
class WindowDelegate {
public:
    virtual ~WindowDelegate() = default;
    // False keeps the window open.
    virtual bool windowShouldClose(QWidget& window) = 0;
    virtual void windowWillClose(QWidget& window) = 0;
    virtual void windowDidMiniaturize(QWidget& window) = 0;
};

} // namespace zelvor
