#pragma once
#include <QPushButton>

namespace zelvor {

// The button of a window's one primary action ("Done", "Save test clip",
// "Enable rewind"): semibold 13-pixel text padded 16 by 10 on an accent
// rounded rectangle (8-pixel corners) whose background alone darkens while
// pressed. Disabled it keeps its shape and size with a faint neutral
// background, secondary text and no pressed state.
class NativePrimaryButton final : public QPushButton {
public:
    explicit NativePrimaryButton(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int kHorizontalPadding = 16;
    static constexpr int kVerticalPadding = 10;
    static constexpr double kCornerRadius = 8;
    static constexpr double kPressedBrightness = -0.06;

    // The colours as painted now.
    QColor backgroundColour() const;
    QColor textColour() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
};

} // namespace zelvor
