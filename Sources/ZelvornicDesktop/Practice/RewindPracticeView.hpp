#pragma once
#include "ZelvorApp/Practice/RewindPracticePresentation.hpp"
#include "ZelvorPlatform/Async/Published.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;

namespace zelvor {

class AppState;
class RecorderDisplayPicker;
class RewindPracticePreview;
class ShortcutRecorder;
class X11DisplayDirectory;

// The practice guide's content: the header, then what the guide's phase
// shows (the two setup steps, the saving line, or the saved clip with the
// one-time login offer), a divider and the footer. Every text and every
// shown or enabled control comes from RewindPracticePresentation over the
// state; the view only keeps whether the user asked to change the shortcut.
// Every control calls one operation of the state; the footer's closing
// buttons call `finish`, which the window controller gives.
class RewindPracticeView final : public QWidget {
public:
    RewindPracticeView(AppState& state, std::function<void()> finish, QWidget* parent = nullptr);
    ~RewindPracticeView() override;

    const RewindPracticePresentation& presentation() const { return presentation_; }
    bool changingShortcut() const { return changingShortcut_; }
    RewindPracticePreview& preview() const { return *preview_; }
    RecorderDisplayPicker& picker() const { return *picker_; }
    ShortcutRecorder& shortcutRecorder() const { return *shortcutRecorder_; }
    // The height at which the phase shown fits at `width` without scrolling;
    // the height of sizeHint(). A change of it is announced by updateGeometry().
    int fittingHeight(int width) const;
    QSize sizeHint() const override;

    // Object names of the controls, for finding them.
    static constexpr const char* kTitleName = "practiceTitle";
    static constexpr const char* kSubtitleName = "practiceSubtitle";
    static constexpr const char* kSetupName = "practiceSetup";
    static constexpr const char* kSavingName = "practiceSaving";
    static constexpr const char* kSavedName = "practiceSaved";
    static constexpr const char* kStartingName = "practiceStarting";
    static constexpr const char* kActionName = "practiceAction";
    static constexpr const char* kSetupNoteName = "practiceSetupNote";
    static constexpr const char* kShortcutPromptName = "practiceShortcutPrompt";
    static constexpr const char* kShortcutBoxName = "practiceShortcutBox";
    static constexpr const char* kChangeShortcutName = "practiceChangeShortcut";
    static constexpr const char* kLookbackName = "practiceLookback";
    static constexpr const char* kSaveName = "practiceSave";
    static constexpr const char* kErrorName = "practiceError";
    static constexpr const char* kShowClipName = "practiceShowClip";
    static constexpr const char* kLoginOfferName = "practiceLoginOffer";
    static constexpr const char* kOpenAtLoginName = "practiceOpenAtLogin";
    static constexpr const char* kLoginStatusName = "practiceLoginStatus";
    static constexpr const char* kLoginErrorName = "practiceLoginError";
    static constexpr const char* kCloseName = "practiceClose";
    static constexpr const char* kReviewName = "practiceReview";
    static constexpr const char* kDoneName = "practiceDone";

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildSetup();
    QWidget* buildSaving();
    QWidget* buildSaved();
    QWidget* buildFooter();
    void observe();
    void refresh();
    void refreshFittingHeight();
    void showClipInFiles();

    AppState& state_;
    std::function<void()> finish_;
    bool changingShortcut_ = false;
    RewindPracticePresentation presentation_;
    std::unique_ptr<X11DisplayDirectory> displays_;
    std::vector<Subscription> subscriptions_;

    int fittingHeight_ = 0;

    QWidget* content_ = nullptr;
    QWidget* divider_ = nullptr;
    QWidget* footer_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QWidget* setup_ = nullptr;
    QWidget* saving_ = nullptr;
    QWidget* saved_ = nullptr;
    RecorderDisplayPicker* picker_ = nullptr;
    QWidget* starting_ = nullptr;
    QWidget* actionRow_ = nullptr;
    QPushButton* action_ = nullptr;
    QLabel* setupNote_ = nullptr;
    QLabel* shortcutPrompt_ = nullptr;
    QWidget* shortcutRow_ = nullptr;
    QLabel* shortcutBox_ = nullptr;
    QPushButton* changeShortcut_ = nullptr;
    ShortcutRecorder* shortcutRecorder_ = nullptr;
    QLabel* lookback_ = nullptr;
    QPushButton* save_ = nullptr;
    QLabel* error_ = nullptr;
    RewindPracticePreview* preview_ = nullptr;
    QWidget* previewLines_ = nullptr;
    QWidget* loginOffer_ = nullptr;
    QCheckBox* openAtLogin_ = nullptr;
    QLabel* loginStatus_ = nullptr;
    QLabel* loginError_ = nullptr;
    QWidget* savedFooter_ = nullptr;
    QWidget* otherFooter_ = nullptr;
    QPushButton* close_ = nullptr;
    QPushButton* review_ = nullptr;
    QPushButton* done_ = nullptr;
};

} // namespace zelvor
