#pragma once
#include "ZelvorApp/Review/CaptureReviewStatus.hpp"
#include "ZelvorApp/Review/CaptureReviewSubmission.hpp"
#include "ZelvorPlatform/Async/Published.hpp"

#include <QColor>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QAbstractButton;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace zelvor {

class AppState;
class CaptureReview;
class NoteEditor;
class ReplayPlayer;
class TrimControl;

// The whole content of the review panel for one review: the header, the note,
// the clip card with its preview and trim control, the message rows and the
// footer with the dismiss and create actions. Everything it shows comes from
// CaptureReviewStatus, recomputed after every change of the review or of the
// state's hosted fields; every action goes to the review or the state. It
// keeps only its own presentation: whether the preview is expanded and the
// two focus requests.
//
// Main thread only, like the models it observes; the review and the state
// outlive the view (the panel holds the review).
class CaptureReviewView final : public QWidget {
public:
    CaptureReviewView(std::shared_ptr<CaptureReview> review, AppState& state,
                      std::function<void(bool expanded)> onPreviewExpanded, QWidget* parent = nullptr);
    ~CaptureReviewView() override;

    const std::shared_ptr<CaptureReview>& review() const { return review_; }
    // What is shown now.
    const CaptureReviewStatus& status() const { return status_; }
    bool previewExpanded() const { return previewExpanded_; }
    int editorFocusRequest() const { return editorFocusRequest_; }
    int trimFocusRequest() const { return trimFocusRequest_; }
    NoteEditor& noteEditor() const { return *noteEditor_; }
    // The thumbnail's spinner turns (and repaints it) now.
    bool thumbnailSpinning() const;
    // The height at which everything shows at `width` without scrolling;
    // the height of sizeHint(). A change of it is announced by updateGeometry().
    int fittingHeight(int width) const;
    QSize sizeHint() const override;
    TrimControl& trimControl() const { return *trimControl_; }

    // "Done trimming": pauses, refreshes the still picture, collapses and
    // puts the caret back into the note.
    void finishTrimming();

    // Object names of the parts tests and the panel look for.
    static constexpr const char* kTitleName = "reviewTitle";
    static constexpr const char* kSavedIconName = "reviewSavedIcon";
    static constexpr const char* kCloseName = "reviewClose";
    static constexpr const char* kPlaceholderName = "reviewPlaceholder";
    static constexpr const char* kHintName = "reviewHint";
    static constexpr const char* kThumbnailName = "reviewThumbnail";
    static constexpr const char* kSelectionName = "reviewSelection";
    static constexpr const char* kTrimToggleName = "reviewTrimToggle";
    static constexpr const char* kTrimAreaName = "reviewTrimArea";
    static constexpr const char* kPlayClipName = "reviewPlayClip";
    static constexpr const char* kPlayerName = "reviewPlayer";
    static constexpr const char* kPlaybackName = "reviewPlayback";
    static constexpr const char* kTimesName = "reviewTimes";
    static constexpr const char* kFullClipName = "reviewUseFullClip";
    static constexpr const char* kNoticeName = "reviewNotice";
    static constexpr const char* kErrorName = "reviewError";
    static constexpr const char* kDraftName = "reviewDraft";
    static constexpr const char* kSubmissionName = "reviewSubmission";
    static constexpr const char* kEditSelectionName = "reviewEditSelection";
    static constexpr const char* kSignInName = "reviewSignIn";
    static constexpr const char* kSignInErrorName = "reviewSignInError";
    static constexpr const char* kPairingName = "reviewPairing";
    static constexpr const char* kDescriptionName = "reviewDescription";
    static constexpr const char* kDismissName = "reviewDismiss";
    static constexpr const char* kProgressName = "reviewProgress";
    static constexpr const char* kSpinnerName = "reviewSpinner";
    static constexpr const char* kPrimaryName = "reviewPrimary";

    static constexpr const char* kShowVideoTitle = "Show full video in Files";

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    class Symbol;
    class Thumbnail;
    class Spinner;

    QWidget* buildHeader();
    QWidget* buildNote();
    QWidget* buildClipCard();
    QWidget* buildTrimArea();
    QWidget* buildMessages();
    QWidget* buildFooter();
    void observe();
    // Recomputes the status and shows it.
    void refresh();
    void refreshPictures();
    void refreshPlayer();
    void refreshFittingHeight();

    // --- actions ---
    void dismiss();
    void submit(CaptureReviewSubmission action);
    void primary();
    void togglePlayback();
    void toggleTrim();
    void openFromThumbnail();
    void openTrimControl();
    void returnToNote();
    void useFullClip();
    void showFullVideo();
    void setPreviewExpanded(bool expanded);

    std::shared_ptr<CaptureReview> review_;
    AppState& state_;
    std::function<void(bool)> onPreviewExpanded_;
    bool previewExpanded_ = false;
    int editorFocusRequest_ = 0;
    int trimFocusRequest_ = 0;
    const QColor accent_;
    CaptureReviewStatus status_;
    int fittingHeight_ = 0;
    static constexpr int kDividerHeight = 1;

    QWidget* header_ = nullptr;
    QWidget* body_ = nullptr;
    QWidget* footer_ = nullptr;

    Symbol* savedIcon_ = nullptr;
    QLabel* title_ = nullptr;
    QToolButton* close_ = nullptr;
    QWidget* noteBox_ = nullptr;
    QLabel* placeholder_ = nullptr;
    NoteEditor* noteEditor_ = nullptr;
    QLabel* hint_ = nullptr;
    Thumbnail* thumbnail_ = nullptr;
    QLabel* selection_ = nullptr;
    QPushButton* trimToggle_ = nullptr;
    QWidget* trimArea_ = nullptr;
    QWidget* playerArea_ = nullptr;
    ReplayPlayer* player_ = nullptr;
    QLabel* still_ = nullptr;
    QToolButton* playClip_ = nullptr;
    TrimControl* trimControl_ = nullptr;
    QPushButton* playback_ = nullptr;
    QLabel* times_ = nullptr;
    QPushButton* fullClip_ = nullptr;
    QLabel* notice_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* draft_ = nullptr;
    QWidget* submissionRow_ = nullptr;
    QLabel* submission_ = nullptr;
    QPushButton* editSelection_ = nullptr;
    QWidget* signIn_ = nullptr;
    QLabel* signInError_ = nullptr;
    QLabel* pairing_ = nullptr;
    QLabel* description_ = nullptr;
    QPushButton* dismiss_ = nullptr;
    Spinner* spinner_ = nullptr;
    QLabel* progress_ = nullptr;
    QPushButton* primary_ = nullptr;

    std::vector<Subscription> subscriptions_;
};

} // namespace zelvor
