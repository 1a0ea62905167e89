#pragma once
// The application state with a selected clip that has a report, in a real
// captures root, and the other parts' operations scripted: the editor's save
// writes the edited text through the real report store (or fails as a test
// says), the clip list's refresh is counted.

#include "ZelvorApp/AppStateFixture.hpp"
#include "ZelvorApp/State/StateServices.hpp"
#include "ZelvorReports/ReportStore.hpp"

#include <memory>
#include <optional>
#include <string>

namespace zelvor::testing {

class SharingServices final : public StateServices {
public:
    explicit SharingServices(AppState& state) : state_(state) {}

    // Set: saving fails with this reason.
    std::optional<std::string> saveFailure;
    int saves = 0;
    int refreshes = 0;

    bool saveReport() override {
        ++saves;
        if (saveFailure) {
            state_.editing().saveError = "Could not save report: " + *saveFailure;
            return false;
        }
        const auto capture = state_.selected();
        const auto& report = state_.editing().selectedReportID.value();
        if (capture && report && state_.editing().markdown.value() != state_.editing().savedMarkdown) {
            ReportStore(capture->directory).save(*report, state_.editing().markdown.value());
            state_.editing().savedMarkdown = state_.editing().markdown.value();
        }
        return true;
    }
    void refreshCaptures() override { ++refreshes; }

    Task<> reloadCaptures(bool) override { co_return; }
    void cacheReviewDraft(const CaptureReview&) override {}
    std::optional<SavedCapture> latestReviewDraft(const std::set<std::string>&) const override { return std::nullopt; }
    bool select(const std::string&) override { return false; }
    void generate(ProcessingMode) override {}
    void restoreHostedSession() override {}
    void acknowledgeHostedCapture() override {}
    void presentHostedSignInReturnIfReady() override {}
    void signInToService(bool) override {}
    void openHostedReport(const SavedCapture&) override {}
    void startHostedReport(const SavedCapture&, bool, std::function<void()>,
                           std::function<void(const std::string&)>) override {}
    void recordHostedFailure(const SavedCapture&, Stage) override {}
    void recordReliability(NativeReliabilityEvent, std::optional<double>, std::optional<Uuid>) override {}

private:
    AppState& state_;
};

class SharingFixture : public AppStateFixture {
public:
    static constexpr const char* kCaptureID = "6e1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b";
    static constexpr const char* kReport = "report-local-1.md";
    static constexpr const char* kMarkdown = "# Upload stalls\n\nSee ![the bar](evidence/bar.png).\n";

protected:

    SharingFixture() {
        makeServices = [this](AppState& state) {
            auto made = std::make_unique<SharingServices>(state);
            services = made.get();
            return made;
        };
    }

    // A listed clip with a report, evidence and a movie.
    SavedCapture listClip(const std::string& id = kCaptureID) {
        const std::filesystem::path directory = captureDirectory(id);
        std::filesystem::create_directories(directory / "evidence");
        writeFile(directory / "clip.mp4", "MOVIE-" + id);
        writeFile(directory / "evidence" / "bar.png", "PNG");
        writeFile(directory / kReport, kMarkdown);
        SavedCapture capture{directory, wallClock, "Upload stalls", true, std::nullopt};
        auto captures = state->inventory().captures.value();
        captures.push_back(capture);
        state->inventory().captures = captures;
        return capture;
    }

    // Makes the state and shows the clip's report in the editor, nothing unsaved.
    AppState& makeStateShowingReport() {
        makeState();
        const SavedCapture capture = listClip();
        ReportEditing& editing = state->editing();
        editing.selectedID = capture.id();
        editing.selectedReportID = std::string(kReport);
        editing.markdown = std::string(kMarkdown);
        editing.originalMarkdown = std::string(kMarkdown);
        editing.savedMarkdown = kMarkdown;
        return *state;
    }

    std::vector<std::string> shareFolders() const {
        std::vector<std::string> names;
        if (!std::filesystem::exists(shareRoot)) return names;
        for (const auto& item : std::filesystem::directory_iterator(shareRoot))
            names.push_back(item.path().filename().string());
        return names;
    }

    SharingServices* services = nullptr;
};

} // namespace zelvor::testing
