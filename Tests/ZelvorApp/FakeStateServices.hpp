#pragma once
// The operations the state's parts call on each other, as a recorder with
// scripted answers, for the tests of one part while the others are out of
// the picture. Every call is noted in `journal` in order ("select a1",
// "reloadCaptures true", ...). The reload lists the capture directories it
// finds under the captures root (each with a clip.mp4), newest name first,
// unless a test says it should miss some.

#include "ZelvorApp/State/AppState.hpp"
#include "ZelvorApp/State/StateServices.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zelvor::testing {

class FakeStateServices final : public StateServices {
public:
    explicit FakeStateServices(AppState& state) : state_(state) {}

    // --- scripts ---
    // Capture ids the reload leaves out, as if their scan had missed them.
    std::set<std::string> unlisted;
    // True: the reload lists nothing new at all.
    bool listsNoClips = false;
    // False: every selection is refused.
    bool selectionAccepted = true;
    // False: generate() leaves `generating` false and sets `engineError` as the state's error.
    bool engineStarts = true;
    std::optional<std::string> engineError;
    std::optional<SavedCapture> latestDraft;

    // --- what happened ---
    std::vector<std::string> journal;
    std::vector<ProcessingMode> generatedModes;
    struct HostedRequest {
        SavedCapture capture;
        bool openInBrowser = false;
        std::function<void()> onCreated;
        std::function<void(const std::string&)> onFailure;
    };
    std::vector<HostedRequest> hostedRequests;
    struct Event {
        NativeReliabilityEvent event;
        bool currentSession;
        std::optional<double> durationMs;
    };
    std::vector<Event> events;

    std::vector<NativeReliabilityEvent> eventNames() const {
        std::vector<NativeReliabilityEvent> names;
        for (const auto& event : events) names.push_back(event.event);
        return names;
    }
    std::size_t count(const std::string& entry) const {
        return static_cast<std::size_t>(std::count(journal.begin(), journal.end(), entry));
    }

    // --- the operations ---
    Task<> reloadCaptures(bool restoringHostedState) override {
        journal.push_back(std::string("reloadCaptures ") + (restoringHostedState ? "true" : "false"));
        if (listsNoClips) co_return;
        std::vector<SavedCapture> captures;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(state_.captureRoot(), error)) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || name[0] == '.' || unlisted.count(name)) continue;
            if (!std::filesystem::exists(entry.path() / SavedCapture::clipName)) continue;
            SavedCapture capture;
            capture.directory = entry.path();
            capture.date = state_.now();
            captures.push_back(capture);
        }
        std::sort(captures.begin(), captures.end(),
                  [](const SavedCapture& a, const SavedCapture& b) { return a.id() > b.id(); });
        if (!(captures == state_.inventory().captures.value())) state_.inventory().captures = captures;
        co_return;
    }
    void refreshCaptures() override { journal.push_back("refreshCaptures"); }
    void cacheReviewDraft(const CaptureReview& review) override {
        const auto& clip = review.capture().value();
        journal.push_back("cacheReviewDraft " + (clip ? clip->id() : std::string("-")));
    }
    std::optional<SavedCapture> latestReviewDraft(const std::set<std::string>& excluding) const override {
        if (latestDraft && excluding.count(latestDraft->id())) return std::nullopt;
        return latestDraft;
    }
    bool select(const std::string& captureID) override {
        journal.push_back("select " + captureID);
        if (!selectionAccepted || !state_.inventory().find(captureID)) return false;
        state_.editing().selectedID = captureID;
        return true;
    }
    void generate(ProcessingMode mode) override {
        journal.push_back(std::string("generate ") + std::string(rawValue(mode)));
        generatedModes.push_back(mode);
        if (engineStarts)
            state_.editing().generating = true;
        else
            state_.error = engineError;
    }
    void restoreHostedSession() override { journal.push_back("restoreHostedSession"); }
    void acknowledgeHostedCapture() override { journal.push_back("acknowledgeHostedCapture"); }
    void presentHostedSignInReturnIfReady() override { journal.push_back("presentHostedSignInReturnIfReady"); }
    void signInToService(bool replacePending) override {
        journal.push_back(std::string("signInToService ") + (replacePending ? "true" : "false"));
    }
    void openHostedReport(const SavedCapture& capture) override { journal.push_back("openHostedReport " + capture.id()); }
    void startHostedReport(const SavedCapture& capture, bool openInBrowser, std::function<void()> onCreated,
                           std::function<void(const std::string&)> onFailure) override {
        journal.push_back("startHostedReport " + capture.id());
        hostedRequests.push_back({capture, openInBrowser, std::move(onCreated), std::move(onFailure)});
    }
    void recordHostedFailure(const SavedCapture& capture, Stage stage) override {
        journal.push_back("recordHostedFailure " + capture.id() + (stage == Stage::upload ? " upload" : " other"));
    }
    void recordReliability(NativeReliabilityEvent event, std::optional<double> since,
                           std::optional<Uuid> session) override {
        std::optional<double> durationMs;
        if (since) durationMs = (state_.main().now() - *since) * 1000;
        events.push_back({event, !session || *session == state_.hosted().hostedSessionRevision, durationMs});
    }

private:
    AppState& state_;
};

} // namespace zelvor::testing
