/*
 * Stands in for the desktop in tests: a service call is added to a list or counter and then
 * answered from fields the test has set. services() passes this one object for every interface, so
 * calls from different parts of the app land in the same record. Alert answers and save locations
 * are queues used up from the front, one per call, while the flags and trashFailure hold until
 * they are changed. The fields have no lock, so calls and the test's reads must not overlap on
 * different threads.
 */
#pragma once
#include "ZelvorApp/Desktop/DesktopServices.hpp"
#include "ZelvorPlatform/Async/Promise.hpp"

#include <deque>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelvor::testing {

// Every desktop service as a recorder with scripted answers. A test queues
// the alert answers and save locations it wants; an alert nobody scripted is
// answered with its first button so a forgotten script shows in `alerts`.
class FakeDesktopServices final : public AlertPresenter,
                                  public SystemSound,
                                  public Clipboard,
                                  public SavePanel,
                                  public FileManager,
                                  public Trash,
                                  public PageOpener,
                                  public ApplicationWindows,
                                  public SharePicker {
public:
    std::vector<Alert> alerts;
    std::deque<AlertAnswer> alertAnswers;
    int beeps = 0;
    std::vector<std::string> copiedTexts;
    std::vector<SaveRequest> saveRequests;
    // An empty optional in the queue means no location for that one request, which is also the
    // answer once the queue has run out.
    std::deque<std::optional<std::filesystem::path>> saveLocations;
    std::vector<std::vector<std::filesystem::path>> shownItems;
    std::vector<std::filesystem::path> openedFolders;
    // Set: no file manager takes a request.
    bool fileManagerAnswers = true;
    std::vector<std::filesystem::path> trashed;
    // While set, moveToTrash throws a runtime_error carrying this text.
    std::optional<std::string> trashFailure;
    std::vector<std::string> openedPages;
    bool pagesOpen = true;
    std::vector<std::string> openedReportPages;
    bool reportPagesOpen = true;
    int activations = 0;
    int hides = 0;
    std::vector<std::string> raisedTitles;
    std::vector<std::string> windowTitles;
    std::vector<std::filesystem::path> sharedFiles;
    bool hasActiveWindow = true;
    // Turned on by raiseWindowTitled when a title matches. Nothing here turns it off again, so
    // share() goes on accepting files until a test resets it.
    bool mainWindowShown = false;

    DesktopServices services() {
        // Each position takes the same object as a different base interface, so the order has to
        // follow the members of DesktopServices.
        return DesktopServices{*this, *this, *this, *this, *this, *this, *this, *this, *this};
    }

    AlertAnswer present(const Alert& alert) override {
        alerts.push_back(alert);
        // Index 0 with the field's initial text, as if the first button were pressed without
        // typing; an alert without a text field gives an empty string.
        if (alertAnswers.empty()) return AlertAnswer{0, alert.textField ? alert.textField->text : std::string{}};
        auto answer = alertAnswers.front();
        alertAnswers.pop_front();
        return answer;
    }
    void beep() override { ++beeps; }
    void copyText(const std::string& text) override { copiedTexts.push_back(text); }
    std::optional<std::filesystem::path> chooseSaveLocation(const SaveRequest& request) override {
        saveRequests.push_back(request);
        if (saveLocations.empty()) return std::nullopt;
        auto location = saveLocations.front();
        saveLocations.pop_front();
        return location;
    }
    Task<> showItems(const std::vector<std::filesystem::path>& files) override {
        shownItems.push_back(files);
        return answerFileManager();
    }
    Task<> openFolder(const std::filesystem::path& folder) override {
        openedFolders.push_back(folder);
        return answerFileManager();
    }
    Task<> answerFileManager() const {
        Promise<> answered;
        if (fileManagerAnswers)
            answered.resolve();
        else
            answered.reject(std::make_exception_ptr(std::runtime_error("org.freedesktop.FileManager1 is not running")));
        return answered.task();
    }
    void moveToTrash(const std::filesystem::path& item) override {
        // The check comes before the record, so `trashed` lists only the items that were moved.
        if (trashFailure) throw std::runtime_error(*trashFailure);
        trashed.push_back(item);
    }
    bool openPage(const std::string& address) override {
        openedPages.push_back(address);
        return pagesOpen;
    }
    void openReportPage(const std::string& address) override {
        // Recorded before the throw, so a test can see which address was tried even when opening
        // fails. openPage records first too, but reports failure through its result.
        openedReportPages.push_back(address);
        if (!reportPagesOpen) throw ReportBrowserError();
    }
    void activate() override { ++activations; }
    void hide() override { ++hides; }
    bool raiseWindowTitled(const std::string& title) override {
        raisedTitles.push_back(title);
        // The whole title must match. The assignment in the return both notes the raised window
        // for share() and yields true.
        for (const auto& open : windowTitles)
            if (open == title) return mainWindowShown = true;
        return false;
    }
    // A window raised by title anchors the share choice as the active one does.
    bool share(const std::filesystem::path& file) override {
        // A refused share leaves no entry in sharedFiles.
        if (!hasActiveWindow && !mainWindowShown) return false;
        sharedFiles.push_back(file);
        return true;
    }
};

} // namespace zelvor::testing
