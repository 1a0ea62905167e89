/*
 * Lets a test stand in for a screen capture session and steer it from outside. FakeSession
 * implements the session calls but keeps no data of its own: it logs the calls that change
 * something and stores settings, observers, delegate and executor in a FakeSessionState shared
 * with the test. The test works from the other end of that state, scripting refusals and start
 * failures, posting notifications straight to the observers and passing frames or drops through
 * the stored executor. Frames and drops go nowhere until a delegate has been set.
 */
#pragma once
// A scripted screen capture session: records what it is told, delivers frames
// and notifications when the test says so.
#include "ZelvorPlatform/X11/ScreenInputSession.hpp"
#include "ZelvorPlatform/Media/VideoFrame.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelvor::testing {

using Notification = ScreenInputSession::Notification;

// What the fake session was told and what it is scripted to do. The test
// keeps it after the source (which owns the session) is gone.
struct FakeSessionState {
    bool acceptsInput = true;
    bool acceptsOutput = true;
    bool runsWhenStarted = true;
    // Posted from inside startRunning, as a session that fails while starting does.
    std::vector<std::pair<Notification, std::optional<ErrorInfo>>> postedWhileStarting;

    // Holds call names in order. The queries isRunning, inputCount and outputCount are not logged,
    // so polling them does not disturb a comparison of the whole list.
    std::vector<std::string> calls;
    std::optional<ScreenInputSettings> input;
    std::optional<VideoOutputSettings> output;
    std::optional<ScreenInputSession::SampleDelegate> delegate;
    ScreenInputSession::Executor executor;
    // Tokens count up from 1 and the map is sorted by token, so post reaches observers in the
    // order they registered.
    std::map<ScreenInputSession::ObserverToken, ScreenInputSession::Observer> observers;
    ScreenInputSession::ObserverToken nextToken = 1;
    bool running = false;
    // The size of the frames it delivers.
    int frameWidth = 64;
    int frameHeight = 36;

    void post(Notification notification, std::optional<ErrorInfo> error = std::nullopt) {
        // Iterates over a copy because an observer may add or remove observers while it runs,
        // which could invalidate the iterator. An observer removed during a post is therefore
        // still called in that round.
        const auto current = observers;
        for (const auto& [token, observer] : current) observer(notification, error);
    }
    void deliverFrame(double time) {
        if (!delegate) return;
        auto frame = VideoFrame::allocate(frameWidth, frameHeight);
        frame->presentationTime = time;
        // The closure owns copies of the callback and the frame, so a frame still queued in the
        // executor is delivered even if the delegate is cleared meanwhile.
        executor([didOutput = delegate->didOutput, frame] { didOutput(frame); });
    }
    void deliverDrop() {
        if (delegate) executor(delegate->didDrop);
    }
};

class FakeSession final : public ScreenInputSession {
public:
    explicit FakeSession(std::shared_ptr<FakeSessionState> state) : state_(std::move(state)) {}

    ObserverToken addObserver(Observer observer) override {
        state_->calls.push_back("addObserver");
        const auto token = state_->nextToken++;
        state_->observers.emplace(token, std::move(observer));
        return token;
    }
    void removeObserver(ObserverToken token) override {
        state_->calls.push_back("removeObserver");
        state_->observers.erase(token);
    }
    bool addScreenInput(const ScreenInputSettings& settings) override {
        state_->calls.push_back("addScreenInput");
        if (!state_->acceptsInput) return false;
        state_->input = settings;
        return true;
    }
    bool addVideoOutput(const VideoOutputSettings& settings) override {
        state_->calls.push_back("addVideoOutput");
        if (!state_->acceptsOutput) return false;
        state_->output = settings;
        return true;
    }
    void setSampleDelegate(std::optional<SampleDelegate> delegate, Executor executor) override {
        state_->calls.push_back(delegate ? "setSampleDelegate" : "clearSampleDelegate");
        state_->delegate = std::move(delegate);
        state_->executor = std::move(executor);
    }
    void startRunning() override {
        state_->calls.push_back("startRunning");
        // The scripted notifications go out before running is updated, and a single one is enough
        // to leave running false, whatever runsWhenStarted says.
        for (const auto& [notification, error] : state_->postedWhileStarting) state_->post(notification, error);
        state_->running = state_->runsWhenStarted && state_->postedWhileStarting.empty();
    }
    void stopRunning() override {
        state_->calls.push_back("stopRunning");
        const bool wasRunning = state_->running;
        // Cleared before the post, so an observer that asks isRunning already gets false. Stopping
        // an idle session is logged but posts nothing.
        state_->running = false;
        if (wasRunning) state_->post(Notification::didStopRunning);
    }
    bool isRunning() const override { return state_->running; }
    std::size_t inputCount() const override { return state_->input ? 1 : 0; }
    std::size_t outputCount() const override { return state_->output ? 1 : 0; }
    void removeAllInputs() override {
        state_->calls.push_back("removeAllInputs");
        state_->input.reset();
    }
    void removeAllOutputs() override {
        state_->calls.push_back("removeAllOutputs");
        state_->output.reset();
    }

private:
    std::shared_ptr<FakeSessionState> state_;
};

} // namespace zelvor::testing
