/*
 * Replaces the engine's platform, stream and encoder with scripted versions whose state outlives
 * them. The test keeps a shared pointer to each state object, sets errors or holds on it
 * beforehand, and reads back what the engine did. Samples enter through
 * FakeStreamState::deliver(), which calls the handlers the engine registered; frames the engine
 * then encodes land in FakeEncoderState::submissions and are answered at once or when the test
 * says so. The states have no locks, so the test and the engine's queue must not touch them at the
 * same time.
 */
#pragma once
// Scripted parts for the capture engine on a manual queue: a screen stream,
// a platform that lists displays and makes streams and sessions, and an
// encoder whose outputs the test hands back.
#include "ZelvorCore/Engine/CaptureEngine.hpp"
#include "ZelvorPlatform/Async/ManualQueue.hpp"
#include "ZelvorPlatform/Async/Promise.hpp"

#include "ZelvorCore/FakeScreenInputSession.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelvor::testing {

// What the engine did to its stream, and what the stream is scripted to do.
struct FakeStreamState {
    std::optional<ScreenStreamConfiguration> configuration;
    // Set by addOutput() and cleared by removeOutput(). Outside that span deliver() and
    // reportStop() silently do nothing.
    std::optional<ScreenStreamHandlers> handlers;
    // Method names in call order. Each is recorded before its scripted error is raised, so failed
    // calls show up too.
    std::vector<std::string> calls;
    std::exception_ptr outputError;
    std::exception_ptr startError;
    std::exception_ptr stopError;
    std::exception_ptr detachError;
    // Held: startCapture() waits until the test resolves it.
    bool holdStart = false;
    std::optional<Promise<void>> heldStart;

    // Called on the stream's thread in production; here on the test's.
    void deliver(const ScreenSample& sample) const {
        if (handlers && handlers->onSample) handlers->onSample(sample);
    }
    void reportStop(const ErrorInfo& error) const {
        if (handlers && handlers->onStop) handlers->onStop(error);
    }
};

// A thin handle on the shared state, so the test can still read the calls after the engine has
// destroyed its stream.
class FakeStream final : public CaptureStream {
public:
    explicit FakeStream(std::shared_ptr<FakeStreamState> state) : state_(std::move(state)) {}

    void addOutput(ScreenStreamHandlers handlers) override {
        state_->calls.push_back("addOutput");
        // Throws before the handlers are stored, so samples delivered after a failed addOutput()
        // reach nobody.
        if (state_->outputError) std::rethrow_exception(state_->outputError);
        state_->handlers = std::move(handlers);
    }
    Task<> startCapture() override {
        state_->calls.push_back("startCapture");
        Promise<void> done;
        // A hold wins over startError. The stored promise shares its outcome with the task
        // returned below, so the test settles that task through heldStart.
        if (state_->holdStart)
            state_->heldStart = done;
        else if (state_->startError)
            done.reject(state_->startError);
        else
            done.resolve();
        return done.task();
    }
    Task<> stopCapture() override {
        state_->calls.push_back("stopCapture");
        Promise<void> done;
        if (state_->stopError)
            done.reject(state_->stopError);
        else
            done.resolve();
        return done.task();
    }
    void removeOutput() override {
        state_->calls.push_back("removeOutput");
        // A failed detach leaves the handlers in place, so a sample delivered afterwards still
        // reaches the engine.
        if (state_->detachError) std::rethrow_exception(state_->detachError);
        state_->handlers.reset();
    }

private:
    std::shared_ptr<FakeStreamState> state_;
};

class FakePlatform final : public ScreenCapturePlatform {
public:
    ShareableContent content;
    std::exception_ptr contentError;
    // Held: shareableContent() waits until the test resolves it.
    bool holdContent = false;
    std::optional<Promise<ShareableContent>> heldContent;
    // One state serves every stream made here: a second makeStream() overwrites the configuration,
    // while calls and scripted errors carry over. Use streamsMade to tell a restart from the first
    // start.
    std::shared_ptr<FakeStreamState> stream = std::make_shared<FakeStreamState>();
    int streamsMade = 0;
    std::shared_ptr<FakeSessionState> session = std::make_shared<FakeSessionState>();
    int sessionsMade = 0;

    Task<ShareableContent> shareableContent() override {
        Promise<ShareableContent> done;
        // A held request ignores both content and contentError; the test supplies the list when it
        // resolves heldContent. Otherwise content is read at the moment of the call.
        if (holdContent)
            heldContent = done;
        else if (contentError)
            done.reject(contentError);
        else
            done.resolve(content);
        return done.task();
    }
    std::unique_ptr<CaptureStream> makeStream(const ScreenStreamConfiguration& configuration) override {
        ++streamsMade;
        stream->configuration = configuration;
        return std::make_unique<FakeStream>(stream);
    }
    std::unique_ptr<ScreenInputSession> makeInputSession() override {
        ++sessionsMade;
        return std::make_unique<FakeSession>(session);
    }
};

// One frame handed to the fake encoder.
struct EncoderSubmission {
    std::shared_ptr<const VideoFrame> frame;
    MediaTime presentationTime;
    MediaTime duration;
    bool forceKeyframe = false;
    VideoEncodeCompletion completion;
    // Set once the completion has been called or the frame refused, so that a completion never
    // runs twice.
    bool answered = false;
};

struct FakeEncoderState {
    std::vector<VideoEncoderSettings> sessionsMade;
    std::optional<ErrorInfo> creationError;
    // On: every frame is answered with a good sample as it is submitted.
    bool answersAtOnce = true;
    // Entries stay after being answered, so an index keeps naming the same frame, and numbering
    // runs on across sessions that share this state.
    std::vector<EncoderSubmission> submissions;
    // Stays true once set; the factory does not clear it for a session made later from the same
    // state.
    bool invalidated = false;
    // Whether submission i comes back as a keyframe; default: when asked for,
    // and then every framesPerSecond frames.
    std::function<bool(std::size_t index, bool forced)> keyframeRule;
    std::size_t sinceKeyframe = 0;
    int framesPerSecond = 15;
    std::int64_t bytesPerFrame = 1000;
    // Submission i is refused at once: encode() throws.
    std::function<bool(std::size_t index)> refuses;
    // On: a flush never comes back (a hung encoder); its callbacks are kept here.
    bool flushHangs = false;
    std::vector<std::function<void()>> heldFlushes;

    std::size_t pending() const {
        std::size_t count = 0;
        for (const auto& s : submissions) count += s.answered ? 0 : 1;
        return count;
    }
    // Advances the counter, so it has to run just once per good answer. With 15 frames per second
    // and a forced keyframe at answer 0, answers 1 to 14 are not keyframes and answer 15 is, as 14
    // + 1 reaches 15. A keyframeRule bypasses the counter and leaves it unchanged.
    bool isKeyframe(std::size_t index) {
        const bool forced = submissions[index].forceKeyframe;
        if (keyframeRule) return keyframeRule(index, forced);
        const bool key = forced || sinceKeyframe + 1 >= static_cast<std::size_t>(framesPerSecond);
        sinceKeyframe = key ? 0 : sinceKeyframe + 1;
        return key;
    }
    // Answers submission i with a good sample, or with the status.
    void answer(std::size_t index, std::optional<ErrorInfo> status = std::nullopt) {
        auto& s = submissions.at(index);
        if (s.answered) throw std::logic_error("answered twice");
        // Marked before the completion runs, so a flush started from inside the completion skips
        // this frame.
        s.answered = true;
        VideoEncoderOutput output;
        if (status) {
            // An error answer carries no sample and does not advance the keyframe counter.
            output.status = status;
        } else {
            auto sample = std::make_shared<VideoSampleBuffer>();
            // Only the size matters: the zero bytes give the engine's byte counts a known amount
            // per frame.
            sample->data.assign(static_cast<std::size_t>(bytesPerFrame), 0);
            sample->presentationTime = s.presentationTime;
            sample->duration = s.duration;
            sample->isKeyframe = isKeyframe(index);
            output.sample = sample;
        }
        s.completion(std::move(output));
    }
    // Answers submission i with a good sample stamped at another time, as an
    // encoder that retimes a frame would; the sample it handed back.
    std::shared_ptr<const VideoSampleBuffer> answerStampedAt(std::size_t index, MediaTime time) {
        auto& s = submissions.at(index);
        if (s.answered) throw std::logic_error("answered twice");
        s.answered = true;
        auto sample = std::make_shared<VideoSampleBuffer>();
        sample->data.assign(static_cast<std::size_t>(bytesPerFrame), 0);
        sample->presentationTime = time;
        sample->duration = s.duration;
        sample->isKeyframe = isKeyframe(index);
        s.completion(VideoEncoderOutput{std::nullopt, sample});
        return sample;
    }
    // Answers in submission order. The size is read again on each pass, so frames submitted by a
    // completion during the loop are answered as well.
    void answerAll() {
        for (std::size_t i = 0; i < submissions.size(); ++i)
            if (!submissions[i].answered) answer(i);
    }
    // Lists the frames for which the engine asked for a keyframe, whatever the answer turned out
    // to be.
    std::vector<std::size_t> forcedKeyframes() const {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < submissions.size(); ++i)
            if (submissions[i].forceKeyframe) out.push_back(i);
        return out;
    }
};

class FakeEncoder final : public VideoEncoderSession {
public:
    explicit FakeEncoder(std::shared_ptr<FakeEncoderState> state) : state_(std::move(state)) {}

    using VideoEncoderSession::encode;
    void encode(std::shared_ptr<const VideoFrame> frame, MediaTime presentationTime, MediaTime duration,
                bool forceKeyframe, VideoEncodeCompletion completion) override {
        // Frames sent after invalidation vanish: they are not recorded and their completion is not
        // called.
        if (state_->invalidated) return;
        state_->submissions.push_back({std::move(frame), presentationTime, duration, forceKeyframe,
                                       std::move(completion), false});
        const std::size_t index = state_->submissions.size() - 1;
        // The refused frame is recorded first, so it uses up an index and the test can see it.
        // Marking it answered keeps later flushes and invalidate() from calling its completion,
        // since the exception already told the caller.
        if (state_->refuses && state_->refuses(index)) {
            state_->submissions[index].answered = true;
            throw PlatformError(kEncoderErrorDomain, -12, "Cannot allocate memory");
        }
        // The completion runs inside encode(), before it returns to the engine. Turn answersAtOnce
        // off to keep frames pending.
        if (state_->answersAtOnce) state_->answer(index);
    }
    std::size_t pendingFrameCount() const override { return state_->pending(); }
    void completeFrames() override { state_->answerAll(); }
    void completeFrames(std::function<void()> answered) override {
        // A hung flush leaves the pending frames unanswered and does not run the callback; the
        // test can call it later from heldFlushes.
        if (state_->flushHangs) {
            state_->heldFlushes.push_back(std::move(answered));
            return;
        }
        // The callback comes last, so every pending frame has its answer by the time the flush
        // reports back.
        state_->answerAll();
        answered();
    }
    void invalidate() override {
        if (state_->invalidated) return;
        // Each pending frame gets an error answer, so no completion is left waiting. The early
        // return above makes a second call do nothing.
        for (std::size_t i = 0; i < state_->submissions.size(); ++i)
            if (!state_->submissions[i].answered)
                state_->answer(i, ErrorInfo{kEncoderErrorDomain, -1, "The session was invalidated."});
        state_->invalidated = true;
    }
    std::string encoderName() const override { return "fake"; }

private:
    std::shared_ptr<FakeEncoderState> state_;
};

inline VideoEncoderFactory fakeEncoderFactory(std::shared_ptr<FakeEncoderState> state) {
    return [state](const VideoEncoderSettings& settings) -> std::unique_ptr<VideoEncoderSession> {
        // Recorded before the scripted failure, so sessionsMade counts failed attempts too.
        state->sessionsMade.push_back(settings);
        if (state->creationError) throw PlatformError(*state->creationError);
        // Overwrites any value the test set on the state, so the default keyframe spacing follows
        // the engine's configured rate.
        state->framesPerSecond = settings.framesPerSecond;
        return std::make_unique<FakeEncoder>(state);
    };
}

// A machine with no network or power watch and a fixed description.
inline DiagnosticsProbes quietDiagnosticsProbes() {
    // The watchers return null observations and never call their handlers, and the other answers
    // are constants, so results do not depend on the machine running the tests.
    DiagnosticsProbes probes;
    probes.watchNetworkPath = [](DiagnosticsProbes::PathHandler) { return std::unique_ptr<DiagnosticsObservation>(); };
    probes.watchPowerSaving = [](DiagnosticsProbes::PowerHandler) {
        return std::unique_ptr<PowerSavingObservation>();
    };
    probes.readThermal = [] { return ThermalLevel::nominal; };
    probes.environment = [] {
        DiagnosticEnvironment environment;
        environment.osVersion = "6.1.0";
        environment.hardwareClass = "PC";
        environment.processArchitecture = "x86_64";
        return environment;
    };
    return probes;
}

// Id 7 gives the name "DP-7". Displays made here all sit at the origin, so two of them overlap
// unless the test moves one. The primary flag does not set the content's mainDisplayID, which the
// test has to fill in itself.
inline DisplayInfo testDisplay(std::uint32_t id, int width, int height, bool primary = false) {
    DisplayInfo display;
    display.id = id;
    display.name = "DP-" + std::to_string(id);
    display.bounds = {0, 0, width, height};
    display.connected = true;
    display.active = true;
    display.primary = primary;
    return display;
}

} // namespace zelvor::testing
