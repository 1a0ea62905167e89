#pragma once
// The clip list's fixture: the hosted workflow's (the real client over
// loopback HTTPS, the state on a manual queue) with a list of clips in real
// capture directories, each at a date of the test's choosing, and short ways
// to give a clip its hosted link, title, status text, failure mark or upload.
// Dates are written in en_US and UTC, so the texts that name them are fixed.
//
//   class MyTests : public ClipListFixture {};
//   TEST_F(MyTests, ...) {
//       makeSignedInState();
//       listClips({{"a", "Checkout crash", december(26)}, {"b", "", december(25)}});
//       giveStatus("a", "ready");
//       ClipList list = clipList();
//   }

#include "ZelvorApp/HostedWorkflowFixture.hpp"

#include "ZelvorApp/Hosted/ClipList.hpp"

#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace zelvor::testing {

class ClipListFixture : public HostedWorkflowFixture {
protected:
    struct Listed {
        std::string id;
        std::string name;
        SavedCapture::Date date;
        bool draft = false;
    };

    static ClipDateFormat dates() { return ClipDateFormat("en_US", "UTC"); }
    ClipList clipList() { return ClipList(*state, dates()); }

    // 10:30 UTC on that day of December 2026 (or January 2027).
    static SavedCapture::Date december(int day) {
        using namespace std::chrono;
        return sys_days(year(2026) / December / day) + hours(10) + minutes(30);
    }
    static SavedCapture::Date january(int day) {
        using namespace std::chrono;
        return sys_days(year(2027) / January / day) + hours(10) + minutes(30);
    }

    // Replaces the state's clip list with these clips, in this order (newest
    // first), each in a capture directory holding a clip.mp4.
    std::vector<SavedCapture> listClips(const std::vector<Listed>& clips) {
        std::vector<SavedCapture> captures;
        for (const Listed& listed : clips) {
            const auto directory = captureDirectory(listed.id);
            std::filesystem::create_directories(directory);
            writeFile(directory / SavedCapture::clipName, "not really a movie");
            SavedCapture capture{directory, listed.date, listed.name, false, std::nullopt};
            if (listed.draft) capture.reviewDraftModifiedAt = listed.date;
            captures.push_back(capture);
        }
        state->inventory().captures = captures;
        return captures;
    }
    SavedCapture listed(const std::string& captureID) const { return *state->inventory().find(captureID); }

    void giveStatus(const std::string& captureID, const std::string& status) {
        giveLink(link(captureID, kReportId, status));
    }
    void giveTitle(const std::string& captureID, const std::string& title) {
        auto titles = hosted().hostedTitles.value();
        titles[captureID] = title;
        hosted().hostedTitles = std::move(titles);
    }
    void giveJob(const std::string& captureID, const std::string& text) {
        auto jobs = hosted().hostedJobs.value();
        jobs[captureID] = text;
        hosted().hostedJobs = std::move(jobs);
    }
    void markFailed(const std::string& captureID) {
        auto failures = hosted().hostedFailures.value();
        failures.insert(captureID);
        hosted().hostedFailures = std::move(failures);
    }
    void markUploading(const std::string& captureID) {
        auto uploads = hosted().hostedUploads.value();
        uploads.insert(captureID);
        hosted().hostedUploads = std::move(uploads);
    }
    void signOutLocally() { hosted().hostedSignedIn = false; }

    static std::vector<std::string> ids(const std::vector<SavedCapture>& captures) {
        std::vector<std::string> names;
        for (const SavedCapture& capture : captures)
            names.push_back(capture.id());
        return names;
    }
};

} // namespace zelvor::testing
