#pragma once
// The review panel's content over a real review of a real clip (three
// seconds, made at test time) in the real application state, all on the
// state's manual queue: the test drives the queue for loading, draft saves
// and submissions. Expansions reported by the view are recorded.

#include "ZelvorApp/AppStateFixture.hpp"
#include "ZelvorApp/HostedSessionFixture.hpp"
#include "ZelvorReportInput/ReportInputTestSupport.hpp"
#include "ZelvornicDesktop/DesktopTestSupport.hpp"
#include "ZelvornicDesktop/Review/CaptureReviewView.hpp"
#include "ZelvornicDesktop/Windows/PanelPlacement.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QKeyEvent>
#include <QLabel>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvor::testing {

template <class Base>
class ReviewViewFixtureOf : public Base {
public:
    // A build with a report engine, as the panel's texts assume (the workspace is only named here).
    ReviewViewFixtureOf() { this->bundle.workspaceRoot = "/opt/zelvornic/report-engine"; }
    ~ReviewViewFixtureOf() override {
        view.reset();
        if (review) review->dispose();
        QApplication::setPalette(QApplication::style()->standardPalette());
    }

    // The clip on disk, listed by nothing: the review is given it directly.
    SavedCapture clip() {
        if (!capture) {
            std::filesystem::create_directories(this->captureRoot);
            FixtureClip made;
            made.width = 320;
            made.height = 180;
            made.times = steadyTimes(3.0, 10);
            made.end = 3.0;
            capture = makeCapture(this->captureRoot, made);
        }
        return SavedCapture{capture->directory, this->wallClock, "A clip", false, {}};
    }

    // The state's current review; loaded (with its player and thumbnail) unless told not to.
    std::shared_ptr<CaptureReview> openReview(bool load = true) {
        if (!this->state) this->makeState();
        this->installWindowCallbacks();
        review = this->state->makeReview();
        this->state->review().captureReview = review;
        if (load) {
            review->load(clip(), false);
            this->queue.runUntilIdle();
        }
        return review;
    }

    // The view 640 wide and as tall as given, else as tall as the panel makes it for what it shows.
    CaptureReviewView& makeView(std::optional<int> height = std::nullopt) {
        view = std::make_unique<CaptureReviewView>(review, *this->state, [this](bool expanded) {
            expansions.push_back(expanded);
        });
        view->resize(640, height.value_or(376));
        if (!height) fitLikeThePanel();
        view->show();
        QApplication::processEvents();
        return *view;
    }
    void fitLikeThePanel() {
        const QRectF area(QGuiApplication::primaryScreen()->availableGeometry());
        view->resize(640, static_cast<int>(PanelPlacement::panelHeight(area, view->previewExpanded(),
                                                                       view->fittingHeight(640))));
    }

    template <class T = QWidget>
    T& part(const char* name) const {
        T* found = view->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }
    bool shows(const char* name) const { return part(name).isVisibleTo(view.get()); }
    std::string textOf(const char* name) const {
        if (auto* label = view->findChild<QLabel*>(QString::fromLatin1(name))) return label->text().toStdString();
        // A text button shows "&&" as "&".
        return part<QAbstractButton>(name).text().replace(QStringLiteral("&&"), QStringLiteral("&")).toStdString();
    }
    void click(const char* name) {
        part<QAbstractButton>(name).click();
        QApplication::processEvents();
    }
    void press(QWidget& target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(&target, &event);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers);
        QApplication::sendEvent(&target, &release);
        QApplication::processEvents();
    }

    std::optional<CaptureDirectory> capture;
    std::shared_ptr<CaptureReview> review;
    std::unique_ptr<CaptureReviewView> view;
    std::vector<bool> expansions;
};

using ReviewViewFixture = ReviewViewFixtureOf<AppStateFixture>;
using HostedReviewViewFixture = ReviewViewFixtureOf<HostedSessionFixture>;

} // namespace zelvor::testing
