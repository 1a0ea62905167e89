#pragma once
#include "ZelvorApp/Hosted/ClipList.hpp"
#include "ZelvorPlatform/Async/Published.hpp"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace zelvor {

class AppState;
class CaptureReview;
class ClipRowList;
class NativePrimaryButton;

// The main window's content with a hosted service: every saved clip, newest
// first, with its hosted state and the action that fits it; the search; the
// sign-in notice while not connected; the banner of the clips that need
// attention; the empty and loading states. What it shows and what each
// control does come from ClipList over the state; the view keeps only the
// search text and the field's focus.
//
// It observes the state's published values and redraws once per turn of the
// event loop after any of them changed, so a click whose command changes the
// list never deletes the row it came from. Main thread only; the state
// outlives the view.
class ServiceView final : public QWidget {
public:
    explicit ServiceView(AppState& state, QWidget* parent = nullptr);
    ~ServiceView() override;

    // The header's capture button and the status footer are the editor
    // window's own controls; the application puts them in (the view takes them).
    void setCaptureButton(QWidget* button);
    void setStatusFooter(QWidget* footer);

    ClipList& clips() { return list_; }
    std::string query() const;
    void setQuery(const std::string& text);
    // Redraws now what a pending redraw would.
    void redraw();
    // The banner's "Show": clears the search, selects the first clip that
    // needs attention and, a turn of the event loop later, centres its row.
    void showAttention();

    static constexpr const char* kSearchPlaceholder = "Search clips";
    static constexpr int kMinimumWidth = 620;
    static constexpr int kMinimumHeight = 480;

    // Object names the tests find the parts by.
    static constexpr const char* kNoticeTitleName = "noticeTitle";
    static constexpr const char* kNoticeDetailName = "noticeDetail";
    static constexpr const char* kNoticeButtonName = "noticeButton";
    static constexpr const char* kPairingCodeName = "pairingCode";
    static constexpr const char* kNewSignInName = "newSignIn";
    static constexpr const char* kHostedErrorName = "hostedError";
    static constexpr const char* kSearchName = "search";
    static constexpr const char* kBannerTextName = "attentionText";
    static constexpr const char* kBannerShowName = "attentionShow";
    static constexpr const char* kNoMatchName = "noMatch";
    static constexpr const char* kEmptyGuidanceName = "emptyGuidance";
    static constexpr const char* kTryRewindName = "tryRewind";
    static constexpr const char* kLoadingName = "loading";
    static constexpr const char* kReportsName = "reports";
    static constexpr const char* kSettingsName = "settings";

    ClipRowList& rowList() const { return *rows_; }
    QWidget& connectionSection() const { return *connection_; }

private:
    void buildHeader(QVBoxLayout& column);
    void buildConnection(QVBoxLayout& column);
    QWidget* buildLoading();
    QWidget* buildEmpty();
    QWidget* buildListArea();
    void observe();
    void observeReview(const std::shared_ptr<CaptureReview>& review);
    template <class T>
    void watch(const Published<T>& value);
    void scheduleRedraw();
    void redrawConnection();
    void redrawMain();
    void run(const std::string& captureID, ClipList::Command command);
    std::vector<ClipList::Item> itemsFor(const std::string& captureID,
                                         std::vector<ClipList::Item> (ClipList::*items)(const SavedCapture&) const);

    AppState& state_;
    ClipList list_;
    std::vector<Subscription> subscriptions_;
    std::vector<Subscription> reviewSubscriptions_;
    bool redrawPending_ = false;

    QHBoxLayout* header_ = nullptr;
    QWidget* connection_ = nullptr;
    QVBoxLayout* connectionColumn_ = nullptr;
    QWidget* notice_ = nullptr;
    QLabel* noticeTitle_ = nullptr;
    QLabel* noticeDetail_ = nullptr;
    NativePrimaryButton* noticeButton_ = nullptr;
    QWidget* pairingRow_ = nullptr;
    QLabel* pairingCode_ = nullptr;
    QPushButton* newSignIn_ = nullptr;
    QWidget* errorRow_ = nullptr;
    QLabel* hostedError_ = nullptr;
    QLineEdit* search_ = nullptr;
    QStackedWidget* main_ = nullptr;
    QWidget* loading_ = nullptr;
    QWidget* empty_ = nullptr;
    QWidget* listArea_ = nullptr;
    QLabel* emptyGuidance_ = nullptr;
    QPushButton* tryRewind_ = nullptr;
    QWidget* banner_ = nullptr;
    QLabel* bannerText_ = nullptr;
    QStackedWidget* listOrNoMatch_ = nullptr;
    ClipRowList* rows_ = nullptr;
    QLabel* noMatch_ = nullptr;
    QVBoxLayout* footerSlot_ = nullptr;
};

} // namespace zelvor
