#pragma once
// The application state set up for the editor: clips listed in the
// inventory with the files a test gives them, the parts wired as in the
// application except that inventory refreshes are counted, and a report
// engine workspace with engine scripts written for the test (see
// EngineWorkspace.hpp).

#include "ZelvorApp/AppStateFixture.hpp"
#include "ZelvorApp/EngineWorkspace.hpp"
#include "ZelvorApp/State/LinkedStateServices.hpp"
#include "ZelvorReports/ReportStore.hpp"

#include <map>

namespace zelvor::testing {

// The application's services, with the inventory refreshes counted.
class CountingServices final : public StateServices {
public:
    CountingServices(AppState& state, int& refreshes) : linked_(state), refreshes_(refreshes) {}

    Task<> reloadCaptures(bool restoring) override { return linked_.reloadCaptures(restoring); }
    void refreshCaptures() override { ++refreshes_; }
    void cacheReviewDraft(const CaptureReview& review) override { linked_.cacheReviewDraft(review); }
    std::optional<SavedCapture> latestReviewDraft(const std::set<std::string>& excluding) const override {
        return linked_.latestReviewDraft(excluding);
    }
    bool select(const std::string& captureID) override { return linked_.select(captureID); }
    void generate(ProcessingMode mode) override { linked_.generate(mode); }
    bool saveReport() override { return linked_.saveReport(); }
    void restoreHostedSession() override { linked_.restoreHostedSession(); }
    void acknowledgeHostedCapture() override { linked_.acknowledgeHostedCapture(); }
    void presentHostedSignInReturnIfReady() override { linked_.presentHostedSignInReturnIfReady(); }
    void signInToService(bool replacePending) override { linked_.signInToService(replacePending); }
    void openHostedReport(const SavedCapture& capture) override { linked_.openHostedReport(capture); }
    void startHostedReport(const SavedCapture& capture, bool openInBrowser, std::function<void()> onCreated,
                           std::function<void(const std::string&)> onFailure) override {
        linked_.startHostedReport(capture, openInBrowser, std::move(onCreated), std::move(onFailure));
    }
    void recordHostedFailure(const SavedCapture& capture, Stage stage) override {
        linked_.recordHostedFailure(capture, stage);
    }
    void recordReliability(NativeReliabilityEvent event, std::optional<double> since,
                           std::optional<Uuid> session) override {
        linked_.recordReliability(event, since, session);
    }

private:
    LinkedStateServices linked_;
    int& refreshes_;
};

class EditingFixture : public AppStateFixture {
protected:
    EditingFixture() {
        makeServices = [this](AppState& state) { return std::make_unique<CountingServices>(state, refreshes); };
        bundle.workspaceRoot = workspace.root().string();
        bundle.nodePath = workspace.runtime().string();
        editingOptions.environment = ProcessEnvironment({"PATH=/usr/bin:/bin", "HOME=" + home.path().string()});
    }

    // A saved clip in the captures root, listed in the inventory: its
    // directory holds clip.mp4 and the given files (name to contents).
    SavedCapture listClip(const std::string& id, const std::map<std::string, std::string>& files = {}) {
        SavedCapture clip;
        clip.directory = captureDirectory(id);
        clip.date = wallClock;
        clip.name = id;
        std::filesystem::create_directories(clip.directory);
        writeFile(clip.clip(), movieBytes);
        for (const auto& [name, contents] : files) {
            std::filesystem::create_directories((clip.directory / name).parent_path());
            writeFile(clip.directory / name, contents);
        }
        auto listed = state->inventory().captures.value();
        listed.push_back(clip);
        state->inventory().captures = listed;
        return clip;
    }

    ReportEditing& editing() { return state->editing(); }
    // Runs the queue until the running report engine has exited.
    bool runUntilTheEngineEnds() {
        return queue.runUntil([&] { return !editing().generating.value(); });
    }

    EngineWorkspace workspace;
    int refreshes = 0;
};

} // namespace zelvor::testing
