#pragma once
#include "ZelvorApp/Settings/PreferencesPresentation.hpp"
#include "ZelvorPlatform/Async/Published.hpp"

#include <QWidget>

#include <memory>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;

namespace zelvor {

class AppState;
class MacUpdater;
class RecorderDisplayPicker;
class ShortcutRecorder;
class X11DisplayDirectory;

// The Settings window's content: a grouped form 470 wide with the sections
// Recording, then Reports (no hosted service) or Account and Privacy, then
// Updates while the updater is configured, that scrolls when the window is
// shorter than its sections. Every control shows a published
// value of its owner (the state, the recorder, the shortcut, the login
// item, the updater) and calls that owner's operation; the sections, texts
// and enabled states come from PreferencesPresentation. The view stores
// nothing of its own. The state and the updater outlive it.
class PreferencesView final : public QWidget {
public:
    PreferencesView(AppState& state, MacUpdater& updater, QWidget* parent = nullptr);
    ~PreferencesView() override;

    const PreferencesPresentation& presentation() const { return presentation_; }
    // The titles of the sections shown now, in order.
    std::vector<std::string> shownSections() const;
    RecorderDisplayPicker& picker() const { return *picker_; }
    ShortcutRecorder& shortcutRecorder() const { return *shortcutRecorder_; }
    QScrollArea& scrollArea() const { return *scroll_; }

    QSize sizeHint() const override;

    static constexpr int kWidth = 470;

    // Object names of the controls, for finding them.
    static constexpr const char* kThirtySecondsName = "settingsThirtySeconds";
    static constexpr const char* kSixtySecondsName = "settingsSixtySeconds";
    static constexpr const char* kOpenAtLoginName = "settingsOpenAtLogin";
    static constexpr const char* kLoginApprovalName = "settingsLoginApproval";
    static constexpr const char* kLoginErrorName = "settingsLoginError";
    static constexpr const char* kRecordingButtonName = "settingsRecordingButton";
    static constexpr const char* kClearName = "settingsClear";
    static constexpr const char* kProcessingModeName = "settingsProcessingMode";
    static constexpr const char* kReportsNoteName = "settingsReportsNote";
    static constexpr const char* kAccountTextName = "settingsAccountText";
    static constexpr const char* kSignOutName = "settingsSignOut";
    static constexpr const char* kSignInName = "settingsSignIn";
    static constexpr const char* kAccountLinkName = "settingsAccountLink";
    static constexpr const char* kShareReliabilityName = "settingsShareReliability";
    static constexpr const char* kPrivacyPolicyName = "settingsPrivacyPolicy";
    static constexpr const char* kAutomaticUpdatesName = "settingsAutomaticUpdates";
    static constexpr const char* kVersionName = "settingsVersion";
    static constexpr const char* kUpdateButtonName = "settingsUpdateButton";
    static constexpr const char* kUpdateNoteName = "settingsUpdateNote";

protected:
    void showEvent(QShowEvent* event) override;

private:

    QWidget* addSection(const char* title);
    void buildRecording();
    void buildReports();
    void buildAccount();
    void buildPrivacy();
    void buildUpdates();
    void observe();
    void refresh();

    AppState& state_;
    MacUpdater& updater_;
    PreferencesPresentation presentation_;
    std::unique_ptr<X11DisplayDirectory> displays_;
    std::vector<Subscription> subscriptions_;
    std::vector<std::pair<std::string, QWidget*>> sections_;

    QScrollArea* scroll_ = nullptr;
    QWidget* form_ = nullptr;

    RecorderDisplayPicker* picker_ = nullptr;
    QButtonGroup* lookback_ = nullptr;
    QAbstractButton* thirtySeconds_ = nullptr;
    QAbstractButton* sixtySeconds_ = nullptr;
    ShortcutRecorder* shortcutRecorder_ = nullptr;
    QCheckBox* openAtLogin_ = nullptr;
    QLabel* loginApproval_ = nullptr;
    QLabel* loginError_ = nullptr;
    QPushButton* recordingButton_ = nullptr;
    QPushButton* clear_ = nullptr;
    QComboBox* processingMode_ = nullptr;
    QLabel* accountText_ = nullptr;
    QPushButton* signOut_ = nullptr;
    QPushButton* signIn_ = nullptr;
    QWidget* accountLinkRow_ = nullptr;
    QCheckBox* shareReliability_ = nullptr;
    QCheckBox* automaticUpdates_ = nullptr;
    QLabel* version_ = nullptr;
    QPushButton* updateButton_ = nullptr;
    QLabel* updateNote_ = nullptr;
};

} // namespace zelvor
