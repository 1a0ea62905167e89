// The status footer's rows read off the real application state and its
// recorder over scripted engines.

#include "ZelvorApp/AppStateFixture.hpp"
#include "ZelvorApp/Editor/StatusFooterPresentation.hpp"
#include "ZelvorHosted/HostedTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

using namespace zelvor;
using namespace zelvor::testing;
using Footer = StatusFooterPresentation;
using Dot = StatusFooterPresentation::Dot;

namespace {

// Runs a table of cases through StatusFooterPresentation::of and compares the whole footer with an
// expected one. Each case configures the fixture, makes the state, brings the recorder into one of
// these conditions and then changes the state. The expected footer starts with what follows from
// the recorder, and the case adds only what is particular to it. That order matters, as the
// configuration must precede the state and the case must be able to replace the recorder's error
// line.
enum class Recorder { recording, paused, starting, startRequested, permissionFailed, unavailable };

// The optional steps default to empty functions and are tested before they are called. The last
// one, expect, is called without a test, so every case has to supply it; an empty one would throw
// std::bad_function_call.
struct FooterCase {
    const char* name;
    Recorder recorder;
    std::function<void(AppStateFixture&)> before = {}; // before the state is made
    // Runs once the recorder is in its condition, so it can put errors or flags on top of it.
    std::function<void(AppState&)> set = {};
    // Receives a footer that already has its status, error line, dot and controls, and sets the
    // remaining fields.
    std::function<void(Footer&, const AppState&)> expect = {};
};

// Makes GoogleTest name the case in a failure, since the functions inside it have no readable
// form.
void PrintTo(const FooterCase& c, std::ostream* out) { *out << c.name; }

// The fixture base already brings in the GoogleTest class, so only the parameter interface is
// added; TestWithParam would bring in a second one.
class StatusFooterTable : public AppStateFixture, public ::testing::WithParamInterface<FooterCase> {
protected:
    // Needs the state to exist, because every condition but paused acts on it or on its recorder.
    void bring(Recorder recorder) {
        switch (recorder) {
        case Recorder::recording: recordWithBuffered(12); break;
        // A newly made state is not recording, so there is nothing to do.
        case Recorder::paused: break;
        case Recorder::starting: {
            // The script is queued before the start that uses it. Holding the start leaves it
            // unfinished when the queue falls idle, so the recorder stays in its starting
            // condition.
            engineScripts.push_back({.startError = nullptr, .holdStart = true});
            auto started = spawn(queue, [this] { return state->recorder().start(); });
            queue.runUntilIdle();
            break;
        }
        // Only the wish to start is recorded; the recorder itself is not started, which is why the
        // dot is expected gray and not orange.
        case Recorder::startRequested: state->recording().startRequested = true; break;
        case Recorder::permissionFailed:
        case Recorder::unavailable: {
            // The two failures share their domain, code and message, so any difference in the
            // footer could come only from the kind.
            const auto kind = recorder == Recorder::permissionFailed ? CaptureFailure::Kind::permission
                                                                     : CaptureFailure::Kind::other;
            // This start is not held, so it fails while the queue runs and leaves its error with
            // the recorder.
            engineScripts.push_back(
                {.startError = std::make_exception_ptr(CaptureFailure("Test.Domain", 1, kind, "No screen.")),
                 .holdStart = false});
            auto started = spawn(queue, [this] { return state->recorder().start(); });
            queue.runUntilIdle();
            break;
        }
        }
    }
};

TEST_P(StatusFooterTable, ShowsTheRowsTheStateCallsFor) {
    const FooterCase& c = GetParam();
    if (c.before) c.before(*this);
    AppState& made = makeState();
    bring(c.recorder);
    if (c.set) c.set(made);
    Footer expected;
    const CaptureController& recorder = made.recorder();
    // Status and error are read from the recorder, so the test checks that they are passed on and
    // not how they are worded.
    expected.status = recorder.status().value();
    expected.errorLine = recorder.lastError().value();
    // Green means recording and gray means paused or only requested; a starting recorder and both
    // failures fall through to orange.
    expected.dot = c.recorder == Recorder::recording                                    ? Dot::green
                   : c.recorder == Recorder::paused || c.recorder == Recorder::startRequested ? Dot::gray
                                                                                              : Dot::orange;
    expected.showsControls = !recorder.isRecording().value();
    // Comes after the common fields so that a case can replace them, as those with a state error
    // do with errorLine.
    c.expect(expected, made);
    // Every field takes part in the comparison, so one that a case leaves alone must have its
    // default value. A control that appears where it should not fails the test too.
    EXPECT_EQ(Footer::of(made), expected);
}

// Gives the build a service address and a client that keeps its credentials in memory, so the
// tests do not touch the user's own store. The factory refers to the fixture, which must outlive
// it.
void hosted(AppStateFixture& fixture) {
    fixture.bundle.serviceURL = "https://reports.example.com";
    fixture.makeHostedClient = [&fixture](const HostedServiceConfiguration& configuration) {
        HostedServiceClient::Options options;
        options.credentials = std::make_unique<MemoryCredentialStore>(std::make_shared<MemoryCredentialStore::State>());
        return std::make_unique<HostedServiceClient>(fixture.queue.ref(), configuration, std::move(options));
    };
}

// A build with a report engine (the workspace is only named, never run here).
void withEngine(AppStateFixture& fixture) { fixture.bundle.workspaceRoot = "/opt/zelvornic/report-engine"; }

// The privacy line appears only in the recording cases. It follows the processing mode when there
// is an engine workspace; without one even cloud mode promises no report, and with a hosted
// service the local mode gives the hosted text.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusFooterTable,
    ::testing::Values(
        FooterCase{"RecordingLocallyTellsThatReportsStayHere", Recorder::recording, withEngine,
                   [](AppState& s) { s.setProcessingMode(ProcessingMode::local); },
                   [](Footer& f, const AppState&) { f.privacyLine = Footer::kLocalPrivacy; }},
        FooterCase{"RecordingForTheCloudTellsThatReportsAreMadeThere", Recorder::recording, withEngine,
                   [](AppState& s) { s.setProcessingMode(ProcessingMode::cloud); },
                   [](Footer& f, const AppState&) { f.privacyLine = Footer::kCloudPrivacy; }},
        FooterCase{"RecordingInABuildWithoutAReportEnginePromisesNoReport", Recorder::recording, {},
                   [](AppState& s) { s.setProcessingMode(ProcessingMode::cloud); },
                   [](Footer& f, const AppState&) { f.privacyLine = "This build makes no reports."; }},
        FooterCase{"RecordingWithAHostedServiceTellsThatUnsavedVideoStaysInMemory", Recorder::recording, hosted,
                   [](AppState& s) { s.setProcessingMode(ProcessingMode::local); },
                   [](Footer& f, const AppState&) { f.privacyLine = Footer::kHostedPrivacy; }},
        FooterCase{"PausedByTheUserOffersResume", Recorder::paused, {}, {},
                   [](Footer& f, const AppState&) { f.resumeEnabled = true; }},
        FooterCase{"APendingStartOffersPause", Recorder::startRequested, {}, {},
                   [](Footer& f, const AppState&) { f.offersPause = true; }},
        FooterCase{"AStartingRecorderOffersPause", Recorder::starting, {}, {},
                   [](Footer& f, const AppState&) {
                       // A start under way can still be called off, but there is nothing to retry
                       // yet.
                       f.offersPause = true;
                   }},
        FooterCase{"AnUnreachableDisplayOffersPauseAndRetryButNoSettingsPage", Recorder::permissionFailed, {}, {},
                   [](Footer& f, const AppState&) {
                       // The permission failure expects the same controls as the general failure
                       // in the next case.
                       f.offersPause = true;
                       f.offersRetry = true;
                   }},
        FooterCase{"AnUnavailableRecorderOffersPauseAndRetry", Recorder::unavailable, {}, {},
                   [](Footer& f, const AppState&) {
                       f.offersPause = true;
                       f.offersRetry = true;
                   }},
        FooterCase{"TheSaveFailureComesBeforeEveryOtherError", Recorder::unavailable, {},
                   [](AppState& s) {
                       // Three errors compete here: this one, the state's error and the failure
                       // left by the recorder.
                       s.editing().saveError = "Could not save report: disk full";
                       s.error = "Other";
                   },
                   [](Footer& f, const AppState&) {
                       // Replaces the recorder's error that the test body had filled in.
                       f.errorLine = "Could not save report: disk full";
                       f.offersPause = true;
                       f.offersRetry = true;
                   }},
        FooterCase{"TheStatesErrorComesBeforeTheRecordersFailure", Recorder::unavailable, {},
                   [](AppState& s) { s.error = "This capture is no longer available."; },
                   [](Footer& f, const AppState&) {
                       // With no save error, the state's error is next in line, before the
                       // recorder's.
                       f.errorLine = "This capture is no longer available.";
                       f.offersPause = true;
                       f.offersRetry = true;
                   }},
        FooterCase{"AnEmptyErrorIsStillTheErrorShown", Recorder::unavailable, {}, [](AppState& s) { s.error = ""; },
                   [](Footer& f, const AppState&) {
                       f.errorLine = "";
                       f.offersPause = true;
                       f.offersRetry = true;
                   }},
        FooterCase{"ANewerClipCanBeOpenedWhileTheStateIsQuiet", Recorder::recording, withEngine,
                   [](AppState& s) {
                       s.setProcessingMode(ProcessingMode::local);
                       // The ID alone makes the offer appear; no clip of that name is listed.
                       s.recording().deferredCaptureID = "clip-2";
                   },
                   [](Footer& f, const AppState&) {
                       f.privacyLine = Footer::kLocalPrivacy;
                       f.deferredCaptureID = "clip-2";
                       // Nothing is running, so the offer can be taken up at once.
                       f.openClipEnabled = true;
                   }},
        FooterCase{"ANewerClipCannotBeOpenedWhileBusy", Recorder::recording, withEngine,
                   [](AppState& s) {
                       s.setProcessingMode(ProcessingMode::local);
                       s.recording().deferredCaptureID = "clip-2";
                       // Marks a report run as going on, the one difference from the case before.
                       s.editing().generating = true;
                   },
                   [](Footer& f, const AppState&) {
                       f.privacyLine = Footer::kLocalPrivacy;
                       // The clip is still named, but openClipEnabled keeps its default, so the
                       // offer is shown without being usable.
                       f.deferredCaptureID = "clip-2";
                   }},
        FooterCase{"TheMessageIsShownWhenItHasText", Recorder::paused, {},
                   [](AppState& s) { s.message = "Capture moved to Trash."; },
                   [](Footer& f, const AppState&) {
                       // The message comes in addition to the paused footer and does not take the
                       // place of resume.
                       f.resumeEnabled = true;
                       f.message = "Capture moved to Trash.";
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
