// The status footer's widgets on the real application state and recorder
// over scripted engines: its rows appear with the state, and its buttons
// call the state. The rows' table itself is the model's (StatusFooterPresentation).

#include "ZelvornicDesktop/EditorViewFixture.hpp"
#include "ZelvornicDesktop/Editor/StatusFooter.hpp"

#include <QLabel>
#include <QPushButton>

using namespace zelvor;
using namespace zelvor::testing;

namespace {

// Checks the footer's rows and buttons against the state and recorder they reflect. A test first
// stores settings or engine scripts, then makes the state, then the footer, because each is built
// from the one before. After that it changes the state or clicks a button, settles, and reads the
// widgets or the state back. There is no common setup, so each test calls makeState() itself.
class StatusFooterTest : public EditorViewFixture {
protected:
    // Dereferences the state, so makeState() must have run. Recording may begin before this call,
    // and the footer then has to show it from the start.
    StatusFooter& makeFooter() {
        footer = std::make_unique<StatusFooter>(*state);
        footer->resize(900, 120);
        footer->show();
        settle();
        return *footer;
    }
    template <class W>
    W& find(const char* name) const {
        return child<W>(*footer, name);
    }
    bool visible(const char* name) const { return shows(*footer, find<QWidget>(name)); }

    std::unique_ptr<StatusFooter> footer;
};

TEST_F(StatusFooterTest, WhileRecordingItShowsTheGreenDotTheStatusAndThePrivacyLineOnly) {
    // Stored before the state is made, so that the privacy line speaks of reports staying on this
    // computer.
    defaults.set("processingMode", std::string("local"));
    makeState();
    recordWithBuffered(12);
    makeFooter();
    EXPECT_EQ(footer->dotColour(), QColor(0x34, 0xC7, 0x59));
    // Compared with the recorder's own status instead of a fixed text, so the test holds whatever
    // the wording or the buffered length.
    EXPECT_EQ(find<QLabel>(StatusFooter::kStatusName).text().toStdString(), state->recorder().status().value());
    EXPECT_EQ(find<QLabel>(StatusFooter::kStatusName).toolTip(),
              "Recent video and system diagnostics stay in memory until you save a clip.");
    EXPECT_EQ(find<QLabel>(StatusFooter::kPrivacyName).text(), "Reports stay on this computer.");
    EXPECT_FALSE(visible(StatusFooter::kControlsName));
    EXPECT_FALSE(visible(StatusFooter::kErrorName));
    EXPECT_FALSE(visible(StatusFooter::kNewerClipName));
    EXPECT_FALSE(visible(StatusFooter::kMessageName));
}

TEST_F(StatusFooterTest, PausedItOffersResumeAndAStartRequestTurnsItIntoPause) {
    // The held start never completes, so the footer has to switch to Pause on the request alone
    // and not on a running engine.
    engineScripts.push_back({.startError = nullptr, .holdStart = true});
    makeState();
    makeFooter();
    EXPECT_EQ(footer->dotColour(), QColor(0x8E, 0x8E, 0x93));
    ASSERT_TRUE(visible(StatusFooter::kResumeName));
    EXPECT_TRUE(find<QPushButton>(StatusFooter::kResumeName).isEnabled());
    EXPECT_FALSE(visible(StatusFooter::kPauseName));

    find<QPushButton>(StatusFooter::kResumeName).click();
    settle();
    EXPECT_TRUE(visible(StatusFooter::kPauseName));
    EXPECT_FALSE(visible(StatusFooter::kResumeName));
    // Pausing here withdraws a start that is still pending: the request flag is cleared and Resume
    // comes back.
    find<QPushButton>(StatusFooter::kPauseName).click();
    settle();
    EXPECT_FALSE(state->recording().startRequested.value());
    EXPECT_TRUE(visible(StatusFooter::kResumeName));
}

TEST_F(StatusFooterTest, ErrorsTheNewerClipNoticeAndTheMessageAppearInTheirRows) {
    makeState();
    listClip("clip-2");
    makeFooter();
    // The tags are there on purpose. A QLabel left to detect its format could render them as bold,
    // so the label must be set to plain text and show them as written.
    state->error = "<b>Could not</b> switch reports";
    // The id names the clip listed above, which lets the button at the end of the test really open
    // it.
    state->recording().deferredCaptureID = "clip-2";
    state->message = "Recent video cleared.";
    settle();
    EXPECT_EQ(find<QLabel>(StatusFooter::kErrorName).text(), "<b>Could not</b> switch reports");
    EXPECT_EQ(find<QLabel>(StatusFooter::kErrorName).textFormat(), Qt::PlainText);
    EXPECT_TRUE(visible(StatusFooter::kNewerClipName));
    EXPECT_EQ(find<QLabel>(StatusFooter::kMessageName).text(), "Recent video cleared.");
    saveScreenshot(*footer, "footer-error-and-notice");

    // A running report blocks switching to the newer clip, but showing its video does not change
    // the selection and still works.
    state->editing().generating = true;
    settle();
    EXPECT_FALSE(find<QPushButton>(StatusFooter::kOpenClipName).isEnabled());
    find<QPushButton>(StatusFooter::kShowVideoName).click();
    EXPECT_EQ(desktop.shownItems.size(), 1U);
    state->editing().generating = false;
    settle();
    // With the run over the same button is enabled again, and the click makes the newer clip the
    // selected one.
    find<QPushButton>(StatusFooter::kOpenClipName).click();
    settle();
    EXPECT_EQ(state->editing().selectedID.value(), "clip-2");
}

TEST_F(StatusFooterTest, Screenshots) {
    makeState();
    recordWithBuffered(12);
    // Taken while recording runs and before any error is set, since the later lines change the
    // same state for the second picture.
    screenshotsInBothPalettes("footer-recording", [&] { return std::make_unique<StatusFooter>(*state); }, QSize(900, 60));
    state->error = "Rewind is not recording.";
    state->recording().deferredCaptureID = "clip-2";
    // Ends the recording begun above, so the second picture shows the paused footer together with
    // the error and the newer clip notice.
    state->pause();
    settle();
    screenshotsInBothPalettes("footer-paused-with-error", [&] { return std::make_unique<StatusFooter>(*state); },
                              QSize(900, 140));
}

} // namespace
