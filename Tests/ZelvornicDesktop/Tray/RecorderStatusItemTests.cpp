// The tray item's icon and tooltip, the main window's menu bar with the
// command groups (and the whole tray menu when there is no tray), and
// screenshots of the menu and the icons in light and dark.

#include "ZelvornicDesktop/DesktopTestSupport.hpp"
#include "ZelvornicDesktop/TrayMenuFixture.hpp"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QWidget>

#include <string>
#include <vector>

using namespace zelvor;
using namespace zelvor::testing;

namespace {

using Rows = std::vector<std::string>;

// Icons are compared as images and menu bars as lists of titles and rows. The item is made with or
// without a tray through makeItem(), and fillMenuBar() then fills a bar owned by the test.
class RecorderStatusItemTest : public TrayMenuFixture {
protected:
    // The palette belongs to the whole application, so a dark one set by a test would carry over
    // into the tests that follow.
    ~RecorderStatusItemTest() override { QApplication::setPalette(QApplication::style()->standardPalette()); }

    // One size and one pixel format for both sides, because images in different formats do not
    // compare as equal.
    static QImage image(const QIcon& icon) { return icon.pixmap(22, 22).toImage().convertToFormat(QImage::Format_ARGB32); }
    QImage shownIcon() { return image(item->trayIcon().icon()); }
    // Draws with the same statusIcon() as the item, so a comparison shows that the right symbol
    // and palette were chosen. It says nothing about how the symbol looks.
    static QImage expectedIcon(RecorderMenuSymbol symbol, const QPalette& palette) {
        RecorderMenuPresentation presentation;
        presentation.symbol = symbol;
        return image(RecorderStatusItem::statusIcon(presentation, palette));
    }
    static std::vector<QString> titles(const QMenuBar& bar) {
        std::vector<QString> names;
        for (const QAction* action : bar.actions()) names.push_back(action->text());
        return names;
    }
    // The index has to belong to a title that has a menu, since the pointer is followed without a
    // check.
    static QMenu& menuOf(const QMenuBar& bar, int index) { return *bar.actions().at(index)->menu(); }
};

// --- the icon and the tooltip

TEST_F(RecorderStatusItemTest, TheIconAndTooltipFollowTheRecorder) {
    makeState();
    RecorderStatusItem& tray = makeItem();
    EXPECT_EQ(tray.trayIcon().toolTip(), "Rewind paused");
    EXPECT_EQ(shownIcon(), expectedIcon(RecorderMenuSymbol::paused, QApplication::palette()));
    // The item was made while paused, so the new tooltip and icon have to come from following the
    // recorder.
    recordWithBuffered(12);
    EXPECT_EQ(tray.trayIcon().toolTip(), "Rewind running");
    EXPECT_EQ(shownIcon(), expectedIcon(RecorderMenuSymbol::rewinding, QApplication::palette()));
}

TEST_F(RecorderStatusItemTest, TheFeedbackWordIsInTheTooltipBesideTheStatus) {
    withService();
    makeState();
    recordWithBuffered(12);
    RecorderStatusItem& tray = makeItem();
    state->hosted().hostedCaptureAcknowledged = true;
    EXPECT_EQ(tray.trayIcon().toolTip(), "Saved. Rewind running");
    EXPECT_EQ(shownIcon(), expectedIcon(RecorderMenuSymbol::confirmed, QApplication::palette()));
    // The acknowledgement is still set at this point, so this also shows that a failure wins over
    // it in both the tooltip and the icon.
    state->hosted().hostedFailures = std::set<std::string>{"6f1c2a8e-1111-4222-8333-944455556666"};
    EXPECT_EQ(tray.trayIcon().toolTip(), "Needs attention. Rewind running");
    EXPECT_EQ(shownIcon(), expectedIcon(RecorderMenuSymbol::needsAttention, QApplication::palette()));
}

TEST_F(RecorderStatusItemTest, TheIconTakesTheTextColourOfALightOrDarkDesktop) {
    makeState();
    makeItem();
    const QImage light = shownIcon();
    // Only the palette changes and the state is left alone; the item has to redraw its icon for
    // that by itself.
    QApplication::setPalette(darkPalette());
    const QImage dark = shownIcon();
    EXPECT_EQ(dark, expectedIcon(RecorderMenuSymbol::paused, darkPalette()));
    EXPECT_NE(dark, light);
    // The ink of the symbol is the window text: dark on light, light on dark.
    auto inkiest = [](const QImage& icon) {
        // Starts fully transparent and takes the first of the most opaque pixels, which avoids the
        // softened edges of the symbol.
        QRgb best = 0;
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x)
                if (qAlpha(icon.pixel(x, y)) > qAlpha(best)) best = icon.pixel(x, y);
        // fromRgb() ignores the alpha value, which leaves just the colour for the lightness
        // checks. Lightness runs from 0 to 255.
        return QColor::fromRgb(best);
    };
    EXPECT_LT(inkiest(light).lightness(), 80);
    EXPECT_GT(inkiest(dark).lightness(), 180);
}

TEST_F(RecorderStatusItemTest, ATrayShowsTheItemWithTheMenuAsItsContextMenu) {
    makeState();
    RecorderStatusItem& tray = makeItem(true);
    EXPECT_TRUE(tray.isInTray());
    EXPECT_TRUE(tray.trayIcon().isVisible());
    EXPECT_EQ(tray.trayIcon().contextMenu(), &tray.menu());
}

// --- the menu bar

TEST_F(RecorderStatusItemTest, WithATrayTheMenuBarHoldsFileAndHelp) {
    makeState();
    installWindowCallbacks();
    RecorderStatusItem& tray = makeItem(true);
    QMenuBar bar;
    tray.fillMenuBar(bar);
    EXPECT_EQ(titles(bar), (std::vector<QString>{"&File", "&Help"}));
    // The save command is disabled because nothing has been recorded. Its text has no shortcut
    // here, unlike the tray menu's row.
    EXPECT_EQ(rows(menuOf(bar, 0)), (Rows{"(Save last 30 seconds)", "Open Zelvornic", "Try rewind…", "—",
                                          "Settings… [Ctrl+,]", "—", "Quit Zelvornic [Ctrl+Q]"}));
    EXPECT_EQ(rows(menuOf(bar, 1)), (Rows{"(Check for Updates…)"}));

    find(menuOf(bar, 0), "Settings…")->trigger();
    // The File menu's settings entry goes to a separate opener, while the tray's row calls
    // openPreferences. The empty windowCalls on the next line proves the difference, so it is
    // checked before "Open Zelvornic" adds a call.
    EXPECT_EQ(preferences, 1) << "the application's own settings opener";
    EXPECT_TRUE(windowCalls.empty());
    find(menuOf(bar, 0), "Quit Zelvornic")->trigger();
    EXPECT_EQ(quits, 1);
    find(menuOf(bar, 0), "Open Zelvornic")->trigger();
    EXPECT_EQ(windowCalls, std::vector<std::string>{"openMainWindow"});
}

TEST_F(RecorderStatusItemTest, WithoutATrayTheWholeTrayMenuComesFirst) {
    makeState();
    RecorderStatusItem& tray = makeItem(false);
    QMenuBar bar;
    tray.fillMenuBar(bar);
    EXPECT_FALSE(tray.isInTray());
    EXPECT_FALSE(tray.trayIcon().isVisible());
    EXPECT_EQ(titles(bar), (std::vector<QString>{"Zelvornic", "&File", "&Help"}));
    // Compares addresses: the bar shows the tray menu itself and not a copy, so both follow the
    // same state.
    EXPECT_EQ(&menuOf(bar, 0), &tray.menu());
    // Both "Settings…" rows show Ctrl+,; only the File menu's is the
    // window's, so the key is never ambiguous in the bar.
    EXPECT_EQ(find(tray.menu(), "Settings…")->shortcutContext(), Qt::WidgetShortcut);
    EXPECT_EQ(find(menuOf(bar, 1), "Settings…")->shortcutContext(), Qt::WindowShortcut);
}

TEST_F(RecorderStatusItemTest, TheFileMenuFollowsTheSaveTheDraftAndTheReview) {
    writeRealMovies();
    makeState();
    installWindowCallbacks();
    const SavedCapture clip = savedClip();
    // The draft is put on disk directly, so the refresh below is needed before the File menu can
    // show it.
    writeFile(clip.directory / "review-draft.json", R"({"context":"kept","start":0,"end":2})");
    state->services().refreshCaptures();
    queue.runUntilIdle();
    RecorderStatusItem& tray = makeItem(true);
    QMenuBar bar;
    tray.fillMenuBar(bar);
    QMenu& file = menuOf(bar, 0);
    EXPECT_EQ(rows(file), (Rows{"Save last 30 seconds", "Continue draft", "Open Zelvornic", "Try rewind…", "—",
                                "Settings… [Ctrl+,]", "—", "Quit Zelvornic [Ctrl+Q]"}))
        << "no help text on the command group's draft entry";

    // Opens the review through the queue. From then on the entry describes the open review and
    // gains the dated tooltip.
    find(file, "Continue draft")->trigger();
    queue.runUntilIdle();
    const auto review = state->review().captureReview.value();
    ASSERT_TRUE(review);
    const std::string help = "Continue draft {Return to your note and trim from " +
                             ClipDateFormat("en_US", "UTC").format(review->capture().value()->date) + "}";
    EXPECT_EQ(rows(file)[1], help) << "an open review's entry is the tray menu's";
    review->setProgress("Writing your report…");
    // Submitting replaces the draft entry with two rows, the progress text and "Show progress…",
    // and disables the practice guide.
    review->setSubmitting(true);
    EXPECT_EQ(rows(file), (Rows{"Save last 30 seconds", "(Writing your report…)", "Show progress…", "Open Zelvornic",
                                "(Try rewind…)", "—", "Settings… [Ctrl+,]", "—", "Quit Zelvornic [Ctrl+Q]"}));
}

TEST_F(RecorderStatusItemTest, TheHelpMenuChecksForUpdatesAndRestartsIntoAWaitingOne) {
    makeState();
    makeUpdater(true);
    RecorderStatusItem& tray = makeItem(true);
    QMenuBar bar;
    tray.fillMenuBar(bar);
    QMenu& help = menuOf(bar, 1);
    EXPECT_EQ(rows(help), Rows{"Check for Updates…"});
    find(help, "Check for Updates…")->trigger();
    EXPECT_EQ(rows(help), Rows{"(Check for Updates…)"}) << "one check at a time";
    // Waits until a check is allowed again, so that the running check cannot interfere with the
    // update deferred next. The wait is bounded, so a check that hangs fails the test.
    ASSERT_TRUE(queue.runUntil([this] { return updater->canCheck().value(); }, 20)) << "the check ends";

    // A waiting update puts its row above the check, which stays available.
    deferUpdate();
    EXPECT_EQ(rows(help), (Rows{"Restart to Update", "Check for Updates…"}));
    find(help, "Restart to Update")->trigger();
    EXPECT_EQ(installs, 1);
}

// --- screenshots

TEST_F(RecorderStatusItemTest, ScreenshotsOfTheMenuInLightAndDark) {
    withService();
    makeState();
    const SavedCapture clip = savedClip();
    linkReport(clip, "ready");
    state->hosted().hostedSignedIn = true;
    // Set before the item is made, so that the menu is first drawn with these screens.
    displays = screensWhileRecording();
    RecorderStatusItem& tray = makeItem(true);
    for (const bool dark : {false, true}) {
        QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
        // The menu is opened afresh for each palette and hidden at the end of the round, so both
        // pictures come from a newly shown menu.
        tray.menu().popup(QPoint(0, 0));
        processEventsUntil([&] { return tray.menu().isVisible(); });
        QCoreApplication::processEvents();
        // A simple guard against saving a picture of an empty or collapsed menu.
        EXPECT_GT(tray.menu().width(), 200);
        saveScreenshot(tray.menu(), dark ? "tray-menu-dark" : "tray-menu-light");
        tray.menu().hide();
    }
}

TEST_F(RecorderStatusItemTest, ScreenshotsOfTheTrayIconsInLightAndDark) {
    for (const bool dark : {false, true}) {
        // Given to the panel and to statusIcon() directly, so the application's own palette stays
        // as it is.
        const QPalette palette = dark ? darkPalette() : QApplication::style()->standardPalette();
        QWidget panel;
        panel.setAutoFillBackground(true);
        panel.setPalette(palette);
        auto* row = new QHBoxLayout(&panel);
        for (const RecorderMenuSymbol symbol :
             {RecorderMenuSymbol::paused, RecorderMenuSymbol::resuming, RecorderMenuSymbol::rewinding,
              RecorderMenuSymbol::confirmed, RecorderMenuSymbol::needsAttention}) {
            RecorderMenuPresentation presentation;
            presentation.symbol = symbol;
            const QIcon icon = RecorderStatusItem::statusIcon(presentation, palette);
            EXPECT_FALSE(icon.isNull());
            // The smaller size is the one the icon tests compare. Five symbols in two sizes give
            // ten labels in one row, owned by the panel and deleted with it at the end of the
            // round.
            for (const int size : {22, 48}) {
                auto* label = new QLabel(&panel);
                label->setPixmap(icon.pixmap(size, size));
                row->addWidget(label);
            }
        }
        // The panel is not shown before the picture is taken, so it has to be sized to its layout
        // by hand.
        panel.adjustSize();
        saveScreenshot(panel, dark ? "tray-icons-dark" : "tray-icons-light");
    }
}

} // namespace
