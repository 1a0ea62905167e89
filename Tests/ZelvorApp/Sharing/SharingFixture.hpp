#pragma once
// The application state with a selected clip that has a report, in a real
// captures root, and the other parts' operations scripted (FakeStateServices):
// the editor's save writes the edited text through the real report store, or
// fails as a test says.

#include "ZelvorApp/AppStateFixture.hpp"

#include <memory>
#include <optional>
#include <string>

namespace zelvor::testing {

class SharingFixture : public AppStateFixture {
public:
    static constexpr const char* kCaptureID = "6e1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b";
    static constexpr const char* kReport = "report-local-1.md";
    static constexpr const char* kMarkdown = "# Upload stalls\n\nSee ![the bar](evidence/bar.png).\n";

protected:
    SharingFixture() { scriptedServices = true; }

    std::size_t saves() const { return services->count("saveReport"); }
    std::size_t refreshes() const { return services->count("refreshCaptures"); }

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
};

} // namespace zelvor::testing
