// The theme's colours in a light and a dark palette, the rewind glyph, the
// primary button and our own icon set.

#include "ZelvornicDesktop/DesktopTestSupport.hpp"
#include "ZelvornicDesktop/Theme/NativePrimaryButton.hpp"
#include "ZelvornicDesktop/Theme/NativeTheme.hpp"
#include "ZelvornicDesktop/Theme/RewindMark.hpp"
#include "ZelvornicDesktop/Theme/ThemeIcons.hpp"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QVBoxLayout>

using namespace zelvor;
using zelvor::testing::darkPalette;
using zelvor::testing::saveScreenshot;

namespace {

// Checks the theme's colours against fixed values for a light and a dark palette, then the pieces
// painted with them: the rewind glyph, the primary button in its states and the icons.
// NativeTheme's functions take a palette or, without one, use the application's. That application
// palette is the state the tests share, so those that replace it put the first one back before
// they end; later tests read accent() and would otherwise see the dark colours. Glyphs and icons
// are judged by path points or by single pixels of a rendered image. The last test only saves
// pictures of the pieces together.
QColor rgb255(int r, int g, int b) { return QColor::fromRgbF(r / 255.0f, g / 255.0f, b / 255.0f); }

// A palette, chosen by dark, and the colours the theme must derive from it.
struct ThemeCase {
    const char* name;
    bool dark;
    QColor accent;
    QColor onAccent;
    QColor paper;
};

// Lets a failure name the case; it must stay in ThemeCase's namespace for GoogleTest to find it.
void PrintTo(const ThemeCase& c, std::ostream* out) { *out << c.name; }

class NativeThemeColours : public ::testing::TestWithParam<ThemeCase> {};

TEST_P(NativeThemeColours, FollowTheWindowColourOfThePalette) {
    // The light case uses the style's standard palette, not the application's, so the result
    // doesn't depend on what is set there at the time.
    const QPalette palette = GetParam().dark ? darkPalette() : QApplication::style()->standardPalette();
    EXPECT_EQ(NativeTheme::isDark(palette), GetParam().dark);
    EXPECT_EQ(NativeTheme::accent(palette), GetParam().accent);
    EXPECT_EQ(NativeTheme::onAccent(palette), GetParam().onAccent);
    EXPECT_EQ(NativeTheme::paper(palette), GetParam().paper);
    EXPECT_EQ(NativeTheme::accent(palette).alphaF(), 1.0f);
}

// The light accent is written as decimals and the other tints as parts of 255, because the colours
// are compared at QColor's 16 bits a channel, where the two forms differ.
INSTANTIATE_TEST_SUITE_P(
    Appearances, NativeThemeColours,
    ::testing::Values(
        ThemeCase{"Light", false, QColor::fromRgbF(0.65f, 0.28f, 0.16f), QColor(Qt::white), rgb255(251, 250, 247)},
        ThemeCase{"Dark", true, rgb255(238, 137, 103), rgb255(33, 27, 22), rgb255(32, 33, 30)}),
    [](const auto& info) { return std::string(info.param.name); });

// QColor keeps 16 bits a channel: the decimals to that precision, not the
// nearest multiples of 1/255 (166/255 is 0.651).
TEST(NativeTheme, TheLightAccentIsTheDecimalsNotMultiplesOf255) {
    const QColor accent = NativeTheme::accent(QApplication::style()->standardPalette());
    // The tolerance is one step of 16 bits. Rounded to 8 bits, 0.65 becomes 166/255 = 0.65098,
    // about 64 steps off, so the check tells the two apart. The last line rules out that rounded
    // colour, 166, 71, 41, as a whole.
    EXPECT_NEAR(accent.redF(), 0.65, 1.0 / 65535);
    EXPECT_NEAR(accent.greenF(), 0.28, 1.0 / 65535);
    EXPECT_NEAR(accent.blueF(), 0.16, 1.0 / 65535);
    EXPECT_NE(accent, QColor(166, 71, 41));
}

TEST(NativeTheme, TheApplicationPaletteDecidesAndAChangeIsFollowed) {
    const QPalette light = QApplication::palette();
    QWidget window;
    // Called once only: the window has to follow both palette changes below without being told
    // again.
    NativeTheme::usePaperBackground(window);
    EXPECT_EQ(window.palette().color(QPalette::Window), rgb255(251, 250, 247));
    QApplication::setPalette(darkPalette());
    EXPECT_TRUE(NativeTheme::isDark());
    EXPECT_EQ(NativeTheme::accent(), rgb255(238, 137, 103));
    EXPECT_EQ(window.palette().color(QPalette::Window), rgb255(32, 33, 30));
    // Serves twice: it is the change back to light that the window must follow, and it restores
    // the palette for later tests.
    QApplication::setPalette(light);
    EXPECT_FALSE(NativeTheme::isDark());
    EXPECT_EQ(window.palette().color(QPalette::Window), rgb255(251, 250, 247));
}

// The highlight is set to a colour unlike the theme's own accent, so returning that accent would
// fail.
TEST(NativeTheme, TheControlAccentIsThePalettesHighlight) {
    QPalette palette = QApplication::style()->standardPalette();
    palette.setColor(QPalette::Highlight, QColor(10, 120, 200));
    EXPECT_EQ(NativeTheme::controlAccent(palette), QColor(10, 120, 200));
}

// Lists the path's elements in order, closing lines included. A closed triangle therefore takes
// four entries: the first one fills 0 to 3, the second 4 to 7.
std::vector<QPointF> pointsOf(const QPainterPath& path) {
    std::vector<QPointF> points;
    for (int i = 0; i < path.elementCount(); ++i) points.emplace_back(path.elementAt(i).x, path.elementAt(i).y);
    return points;
}

TEST(NativeTheme, ACaptionShowsMarkupAsTheCharactersItIsMadeOf) {
    QLabel caption;
    NativeTheme::styleAsCaption(caption);
    // A wrapped label's size hint is not the width of its text on one line, so wrapping is turned
    // off before measuring. With the same font and text in both labels, a different width could
    // only come from the tags being read as markup.
    caption.setWordWrap(false);
    caption.setText(QStringLiteral("<b>HDMI-1</b> <img src=x>"));
    QLabel literal;
    literal.setFont(caption.font());
    literal.setTextFormat(Qt::PlainText);
    literal.setText(caption.text());
    EXPECT_EQ(caption.sizeHint().width(), literal.sizeHint().width());
}

TEST(RewindMark, TheGlyphSitsOnTheGridOfItsRectangle) {
    // The expected points fit a 24 by 24 grid stretched over the rectangle, width and height
    // apart. Here a column is 48/24 = 2 wide and a row 24/24 = 1 high, so column 3, row 5 is (10 +
    // 6, 20 + 5) = (16, 25). The first tip, at column 3 and row 12, lands on (16, 32), and the
    // second, at column 12, on (34, 32).
    const QPainterPath path = rewindMarkPath(QRectF(10, 20, 48, 24));
    const auto points = pointsOf(path);
    ASSERT_EQ(points.size(), 8u); // two triangles of a move, two lines and the closing line
    EXPECT_EQ(points[0], QPointF(34, 25));
    EXPECT_EQ(points[1], QPointF(16, 32));
    EXPECT_EQ(points[2], QPointF(34, 39));
    EXPECT_EQ(points[4], QPointF(52, 25));
    EXPECT_EQ(points[5], QPointF(34, 32)); // the second tip touches the first triangle's edge
    EXPECT_EQ(points[6], QPointF(52, 39));
}

TEST(RewindMark, AZeroSizedRectangleGivesADegenerateGlyphThatDrawsNothing) {
    const QPainterPath path = rewindMarkPath(QRectF(5, 7, 0, 0));
    // With no width or height, all the points fall on the rectangle's corner.
    for (const QPointF& point : pointsOf(path)) EXPECT_EQ(point, QPointF(5, 7));
    RewindMark mark;
    mark.resize(0, 0);
    // An empty widget may grab as a null pixmap or an empty one; either will do.
    EXPECT_TRUE(mark.grab().isNull() || mark.grab().toImage().isNull() || mark.grab().size().isEmpty());
}

TEST(RewindMark, IsFilledWithTheAccentInsideItsMargins) {
    RewindMark mark;
    mark.resize(mark.sizeHint());
    const QImage image = mark.grab().toImage();
    // rgb() compares 8 bits a channel. The accent keeps 16, so as whole QColors the pixel and the
    // light accent would differ even when painted correctly.
    EXPECT_EQ(image.pixelColor(8, 16).rgb(), NativeTheme::accent().rgb()); // inside the first triangle
    EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0);                           // the margin stays clear
}

// The padding counts on both sides: 2 × 16 = 32 in width and 2 × 10 = 20 in height. The text is
// measured with the button's own font, so the check holds whatever font is installed.
TEST(NativePrimaryButton, IsPaddedSixteenByTenAroundItsSemiboldLabel) {
    NativePrimaryButton button(QStringLiteral("Save test clip"));
    const QFontMetrics metrics(button.font());
    EXPECT_EQ(button.font().pixelSize(), 13);
    EXPECT_EQ(button.font().weight(), QFont::DemiBold);
    EXPECT_EQ(button.sizeHint(), QSize(metrics.horizontalAdvance("Save test clip") + 32, metrics.height() + 20));
}

// Pressing subtracts 0.06 from each channel and does not scale it: the light accent's 0.65, 0.28,
// 0.16 becomes 0.59, 0.22, 0.10. setDown() gives the pressed look without a click.
TEST(NativePrimaryButton, PressingDarkensOnlyTheBackgroundOfAnEnabledButton) {
    NativePrimaryButton button(QStringLiteral("Done"));
    const QColor text = button.textColour();
    EXPECT_EQ(button.backgroundColour(), NativeTheme::accent());
    EXPECT_EQ(text, NativeTheme::onAccent());
    button.setDown(true);
    const QColor pressed = button.backgroundColour();
    EXPECT_NEAR(pressed.redF(), NativeTheme::accent().redF() - 0.06, 1e-3);
    EXPECT_NEAR(pressed.greenF(), NativeTheme::accent().greenF() - 0.06, 1e-3);
    EXPECT_NEAR(pressed.blueF(), NativeTheme::accent().blueF() - 0.06, 1e-3);
    EXPECT_EQ(button.textColour(), text);
}

TEST(NativePrimaryButton, ADisabledButtonKeepsItsSizeWithAFaintBackgroundAndNoPressedState) {
    NativePrimaryButton button(QStringLiteral("Enable rewind"));
    const QSize enabledSize = button.sizeHint();
    button.setEnabled(false);
    const QColor idle = button.backgroundColour();
    EXPECT_NEAR(idle.alphaF(), 0.08, 1e-3);
    // The down flag can still be set on a disabled button, so the background has to look at the
    // enabled state first.
    button.setDown(true);
    EXPECT_EQ(button.backgroundColour(), idle);
    EXPECT_EQ(button.sizeHint(), enabledSize);
    EXPECT_NE(button.textColour(), NativeTheme::onAccent());
}

// An icon that is not null may still draw nothing, so each one is also rendered and searched for a
// pixel that is not fully transparent. The search stops at the first.
TEST(ThemeIcons, EveryIconOfOurSetLoadsAndDrawsAndUnknownNamesAreNull) {
    for (const std::string_view name : ThemeIcons::kAll) {
        const QIcon icon = ThemeIcons::icon(name);
        ASSERT_FALSE(icon.isNull()) << name;
        const QImage image = icon.pixmap(22, 22).toImage();
        bool drawn = false;
        for (int y = 0; y < image.height() && !drawn; ++y)
            for (int x = 0; x < image.width() && !drawn; ++x) drawn = image.pixelColor(x, y).alpha() > 0;
        EXPECT_TRUE(drawn) << name;
    }
    EXPECT_TRUE(ThemeIcons::icon("zelvornic-no-such-icon").isNull());
    const QImage tinted = ThemeIcons::tinted(ThemeIcons::kPlay, QColor(200, 10, 10)).pixmap(24, 24).toImage();
    // The pixel lies inside the play symbol, where the tint must arrive unchanged.
    EXPECT_EQ(tinted.pixelColor(10, 12).rgb(), QColor(200, 10, 10).rgb());
    // A filled symbol keeps its glyph as a hole in any colour.
    const QImage attention =
        ThemeIcons::tinted("zelvornic-status-attention", QColor(Qt::white)).pixmap(24, 24).toImage();
    EXPECT_EQ(attention.pixelColor(12, 9).alpha(), 0);    // the exclamation mark
    EXPECT_EQ(attention.pixelColor(5, 12).alpha(), 255);  // the circle around it
}

// The theme's pieces side by side, light and dark, for a look.
QWidget* themeSample(const QPalette& palette) {
    auto* panel = new QWidget;
    panel->setPalette(palette);
    panel->setAutoFillBackground(true);
    QPalette paper = palette;
    paper.setColor(QPalette::Window, NativeTheme::paper(palette));
    panel->setPalette(paper);
    auto* column = new QVBoxLayout(panel);
    auto* row = new QHBoxLayout;
    row->addWidget(new RewindMark);
    auto* title = new QLabel(QStringLiteral("Zelvornic keeps the last minute"));
    row->addWidget(title);
    row->addStretch();
    column->addLayout(row);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(new NativePrimaryButton(QStringLiteral("Enable rewind")));
    auto* disabled = new NativePrimaryButton(QStringLiteral("Save test clip"));
    disabled->setEnabled(false);
    buttons->addWidget(disabled);
    auto* pressed = new NativePrimaryButton(QStringLiteral("Done"));
    pressed->setDown(true);
    buttons->addWidget(pressed);
    buttons->addStretch();
    column->addLayout(buttons);
    auto* icons = new QHBoxLayout;
    for (const std::string_view name : ThemeIcons::kAll) {
        auto* icon = new QLabel;
        icon->setPixmap(ThemeIcons::tinted(name, palette.color(QPalette::WindowText)).pixmap(22, 22));
        icons->addWidget(icon);
    }
    icons->addStretch();
    column->addLayout(icons);
    return panel;
}

TEST(NativeTheme, ScreenshotOfThePiecesInBothAppearances) {
    const QPalette light = QApplication::palette();
    std::unique_ptr<QWidget> lightSample(themeSample(light));
    lightSample->resize(520, 150);
    lightSample->show();
    saveScreenshot(*lightSample, "theme-light");
    // The palette handed to themeSample() reaches only the panel. The buttons take their colours
    // from the accent of the application palette, so that is switched before the dark panel is
    // built and grabbed, and set back at the end.
    QApplication::setPalette(darkPalette());
    std::unique_ptr<QWidget> darkSample(themeSample(darkPalette()));
    darkSample->resize(520, 150);
    darkSample->show();
    saveScreenshot(*darkSample, "theme-dark");
    QApplication::setPalette(light);
}

} // namespace
