// The report preview: a report's blocks as native widgets, every report text
// escaped, and each link led where the capture allows, over a real capture
// directory with evidence images and a real player of its movie.

#include "ZelvornicDesktop/EditorViewFixture.hpp"
#include "ZelvornicDesktop/Editor/ReportPreview.hpp"
#include "ZelvorPlatform/Media/ClipPlayer.hpp"

#include <QLabel>
#include <QUrl>

#include <cmath>

using namespace zelvor;
using namespace zelvor::testing;
namespace fs = std::filesystem;

namespace {

// Checks how Markdown becomes widgets and where links lead, over a capture directory made on disk.
// SetUp() creates the clip with its evidence files, builds a player for its movie and hands the
// preview that player and a callback that counts. A test then calls setReport() with a text and
// the directory and reads the visible labels back. Links are followed by emitting the label's
// signal, and the result is read from the player's time, the counter and the pages the fixture's
// desktop recorded.
class ReportPreviewTest : public EditorViewFixture {
protected:
    void SetUp() override {
        makeState();
        // The capital extension shows that image names are matched without regard to case. The
        // text file lies in the same folder, so only its type can get it refused.
        clip = listClip("clip-a", {{"evidence/frame.PNG", "png"}, {"evidence/notes.txt", "text"}});
        writeFile(home / "Captures" / "outside.png", "outside");
        // The link looks like an evidence image by name and place, while its target lies outside
        // the capture.
        fs::create_symlink(home / "Captures" / "outside.png", clip.directory / "evidence" / "linked.png");
        ClipPlayer::Options options;
        // Both of the player's queues are the test's own, so its work is done when the queue is
        // run and not on another thread.
        options.main = queue.ref();
        options.worker = &queue;
        options.sink = [](PixelBuffer) {};
        player = std::make_shared<ClipPlayer>(clip.clip(), std::move(options));
        preview.setPlayer(player);
        preview.setShowRecording([this] { ++recordingShown; });
    }

    // isVisibleTo() asks whether a label would show if the preview did. The preview itself need
    // not be on screen, where isVisible() would be false for every label.
    std::vector<QLabel*> labels() const {
        std::vector<QLabel*> all;
        for (QLabel* label : preview.findChildren<QLabel*>())
            if (label->isVisibleTo(&preview)) all.push_back(label);
        return all;
    }
    QStringList readerTexts() const {
        QStringList texts;
        for (QLabel* label : labels()) texts << readerText(*label);
        return texts;
    }
    // Clicks the only link of a one-paragraph report.
    void click(const std::string& destination) {
        preview.setReport("[link](" + destination + ")", clip.directory);
        const auto shown = labels();
        // A failed ASSERT leaves only this helper, not the test that called it, so the caller's
        // own checks still run afterwards.
        ASSERT_EQ(shown.size(), 1U);
        // The label carries the link's index, not its address, so the preview has to look up the
        // destination itself when the link is activated.
        ASSERT_TRUE(shown.front()->text().contains(QStringLiteral("href=\"#0\"")));
        emit shown.front()->linkActivated(QStringLiteral("#0"));
        // A seek is finished on the queue, so it is run until idle before the caller reads the
        // player's time.
        queue.runUntilIdle();
    }

    SavedCapture clip;
    std::shared_ptr<ClipPlayer> player;
    // Declared after the player and so destroyed before it. The desktop it is built with belongs
    // to the base fixture and already exists at this point.
    ReportPreview preview{desktop};
    int recordingShown = 0;
};

TEST_F(ReportPreviewTest, EveryBlockBecomesItsOwnWidgetWithListsNumberedFromTheirStart) {
    preview.setReport("# Export fails\n\nThe *Save* button did **nothing**.\nTwice.\n\n- first\n- second\n\n"
                      "3. three\n4. four\n\n0. zero\n\n```\nlet x = 1\n```\n\n## Steps",
                      clip.directory);
    // Two headings, a paragraph, the bullet list, the list from 3, the list from 0 and the code
    // block make seven. A list is one block, but each item gives two labels, its marker and its
    // text, which brings the texts below to 14.
    ASSERT_EQ(preview.blockWidgets().size(), 7U);
    EXPECT_EQ(readerTexts(), (QStringList{"Export fails", "The Save button did nothing.\nTwice.", "•", "first", "•",
                                          "second", "3.", "three", "4.", "four", "0.", "zero", "let x = 1", "Steps"}));
    QLabel* title = labels().front();
    EXPECT_GT(title->font().pointSizeF(), preview.font().pointSizeF());
    EXPECT_TRUE(title->textInteractionFlags() & Qt::TextSelectableByMouse);
    preview.resize(600, 500);
    saveScreenshot(preview, "report-preview");
}

TEST_F(ReportPreviewTest, MarkupInAReportIsShownAsTheCharactersItIsMadeOf) {
    const std::string markup = "<b>bold</b> <img src=\"https://tracker.test/p.png\"> "
                               "<a href=\"https://evil.test\">press</a> &amp;";
    preview.setReport("# " + markup + "\n\n" + markup + "\n\n- " + markup + "\n\n```\n" + markup + "\n```\n",
                      clip.directory);
    const QString literal = QString::fromStdString(markup);
    const QStringList texts = readerTexts();
    ASSERT_EQ(texts.size(), 5);
    // texts[2] is the bullet of the list item and is left out. The other four are the heading,
    // paragraph, item and code, and each must show the markup unchanged, including the undecoded
    // &amp;.
    for (const QString& text : {texts[0], texts[1], texts[3], texts[4]}) EXPECT_EQ(text, literal);
    for (QLabel* label : labels()) {
        // A plain text label may hold the raw characters, because Qt does not interpret them
        // there. In the others an unescaped tag would take effect.
        if (label->textFormat() == Qt::PlainText) continue;
        EXPECT_FALSE(label->text().contains(QStringLiteral("<img")));
        EXPECT_FALSE(label->text().contains(QStringLiteral("<a href=\"https://evil")));
    }
    EXPECT_TRUE(desktop.openedReportPages.empty());
}

TEST_F(ReportPreviewTest, TextThatCannotBeReadAsMarkdownIsStillShownUnstyled) {
    // The byte C3 opens a two-byte UTF-8 sequence but a space follows, so the text is not valid
    // UTF-8. The asterisks then stay visible, since nothing is parsed.
    preview.setReport("caf\xC3 **bold**", clip.directory);
    ASSERT_EQ(labels().size(), 1U);
    EXPECT_EQ(labels().front()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(labels().front()->text().endsWith(QStringLiteral(" **bold**")));
}

TEST_F(ReportPreviewTest, AnEmptyReportShowsNothing) {
    preview.setReport("", clip.directory);
    EXPECT_TRUE(preview.blockWidgets().empty());
}

TEST_F(ReportPreviewTest, AClipTimeSeeksThePlayerAndBringsTheRecordingIntoView) {
    click("clip.mp4#t=1.5");
    EXPECT_DOUBLE_EQ(player->currentTime(), 1.5);
    EXPECT_EQ(recordingShown, 1);
    EXPECT_TRUE(desktop.openedPages.empty());
}

// An empty list is a check too: it demands that nothing of that kind was opened, so a refused link
// has to leave both lists empty.
struct LinkCase {
    const char* name;
    std::string destination;
    int recordingShown;
    std::vector<std::string> pages;       // below the capture, as file addresses
    std::vector<std::string> reportPages; // web addresses
};
// GoogleTest uses this to print a failing case by its name instead of dumping the bytes of the
// struct.
void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

class ReportPreviewLinks : public ReportPreviewTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(ReportPreviewLinks, OpenOnlyWhatTheCaptureAllows) {
    const LinkCase& c = GetParam();
    click(c.destination);
    std::vector<std::string> pages;
    // The directory is made canonical because temporary paths may contain symbolic links, and the
    // expected address must match the resolved one.
    for (const std::string& page : c.pages)
        pages.push_back(QUrl::fromLocalFile(QString::fromStdString((fs::canonical(clip.directory) / page).string()))
                            .toString(QUrl::FullyEncoded)
                            .toStdString());
    EXPECT_EQ(recordingShown, c.recordingShown);
    EXPECT_EQ(desktop.openedPages, pages);
    EXPECT_EQ(desktop.openedReportPages, c.reportPages);
}

// Names become part of the test names, so they must be unique and made of letters, digits or
// underscores. The path with dots in it leads to the same image that another row opens, yet it is
// refused for its form.
INSTANTIATE_TEST_SUITE_P(
    Table, ReportPreviewLinks,
    ::testing::Values(LinkCase{"AClipWithoutATimeStartsAtZero", "clip.mp4", 1, {}, {}},
                      LinkCase{"ANegativeClipTimeDoesNothingAndOpensNothing", "clip.mp4#t=-4", 0, {}, {}},
                      LinkCase{"AnEvidenceImageOpensWithItsHandler", "evidence/frame.PNG", 0, {"evidence/frame.PNG"}, {}},
                      LinkCase{"EvidenceThatIsNoImageIsRefused", "evidence/notes.txt", 0, {}, {}},
                      LinkCase{"AnImageOutsideEvidenceIsRefused", "../outside.png", 0, {}, {}},
                      LinkCase{"AnImageThroughDotDotIsRefused", "evidence/../evidence/frame.PNG", 0, {}, {}},
                      LinkCase{"AnImageThatIsASymbolicLinkIsRefused", "evidence/linked.png", 0, {}, {}},
                      LinkCase{"AnotherCapturesClipIsRefused", "../other/clip.mp4", 0, {}, {}},
                      LinkCase{"AWebPageOpensThroughTheReportBrowser", "https://example.com/issue/1", 0, {},
                               {"https://example.com/issue/1"}},
                      LinkCase{"AWebAddressWithoutAHostIsRefused", "https:///issue", 0, {}, {}},
                      LinkCase{"AMailAddressIsRefused", "mailto:someone@example.com", 0, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReportPreviewTest, ABrowserThatCannotOpenLeavesThePreviewAsItWas) {
    // The desktop still records the request but reports that it failed, and the preview must keep
    // its one block.
    desktop.reportPagesOpen = false;
    click("https://example.com/");
    EXPECT_EQ(desktop.openedReportPages, (std::vector<std::string>{"https://example.com/"}));
    EXPECT_EQ(preview.blockWidgets().size(), 1U);
}

} // namespace
