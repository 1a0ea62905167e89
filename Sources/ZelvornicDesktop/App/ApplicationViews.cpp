/*
 * Fills a WindowContents with factories for the concrete views. Nothing is built here: the lambdas
 * capture nothing and make a view when called, from the state passed in at that moment. The caller
 * owns what it gets back.
 */
#include "ZelvornicDesktop/App/ApplicationViews.hpp"

#include "ZelvornicDesktop/Clips/ServiceView.hpp"
#include "ZelvornicDesktop/Editor/ContentView.hpp"
#include "ZelvornicDesktop/Practice/RewindPracticeView.hpp"
#include "ZelvornicDesktop/Practice/RewindPracticeWindowController.hpp"
#include "ZelvornicDesktop/Review/CaptureReviewView.hpp"
#include "ZelvornicDesktop/Settings/PreferencesView.hpp"

namespace zelvor {

WindowContents applicationViews() {
    WindowContents contents;
    contents.editor = [](AppState& state) -> std::unique_ptr<QWidget> { return std::make_unique<ContentView>(state); };
    contents.clipList = [](AppState& state) -> std::unique_ptr<QWidget> {
        return std::make_unique<ServiceView>(state);
    };
    contents.preferences = [](AppState& state, MacUpdater& updater) -> std::unique_ptr<QWidget> {
        return std::make_unique<PreferencesView>(state, updater);
    };
    contents.review = [](AppState& state, std::shared_ptr<CaptureReview> review,
                         std::function<void(bool expanded)> onPreviewExpanded) -> std::unique_ptr<QWidget> {
        // The view takes its arguments in another order than the lambda, the review before the
        // state. The shared pointer is moved, so the view receives this call's share in the review
        // without a further count.
        return std::make_unique<CaptureReviewView>(std::move(review), state, std::move(onPreviewExpanded));
    };
    contents.practice = [](AppState& state) -> std::unique_ptr<PracticeWindow> {
        return std::make_unique<RewindPracticeWindowController>(state);
    };
    return contents;
}

} // namespace zelvor
