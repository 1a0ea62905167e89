/*
 * Checks AVSourceStopGate on its own: how it turns session notifications into failures, which of
 * them it keeps as the terminal one, and when it stays silent. A call to failure() can both return
 * a failure and record it, so the tests compare the returned value with terminalFailure(). The
 * answer depends on what the gate has seen before, which is why each independent case starts with
 * a fresh gate. Marking it as stopping silences it, and so does a plain stop that follows a
 * permission or availability failure.
 */
#include "ZelvorCore/Engine/AVSourceStopGate.hpp"
#include "ZelvorCore/Capture/CaptureError.hpp"
#include "ZelvorPlatform/X11/ScreenErrorCodes.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>

using namespace zelvor;
using Kind = CaptureFailure::Kind;
using Notification = ScreenInputSession::Notification;

namespace {

ErrorInfo inputError(ScreenInputError code, std::string message = "The display went away.") {
    return {std::string(kScreenInputErrorDomain), static_cast<long>(errorCode(code)), std::move(message)};
}

// Expected value for errors the gate does not recognise: domain and code are kept, but the fixed
// message takes the place of the error's own.
CaptureFailure stopped(std::string domain, std::int64_t code) {
    return CaptureFailure(std::move(domain), code, Kind::unclassifiedStop, kScreenInputStoppedMessage);
}

const CaptureFailure kSessionStopped = stopped("Zelvornic.AVFoundation", 1);

struct RuntimeErrorCase {
    const char* name;
    std::optional<ErrorInfo> error;
    CaptureFailure expected;
};

void PrintTo(const RuntimeErrorCase& c, std::ostream* os) { *os << c.name; }

class AVSourceStopGateRuntimeError : public ::testing::TestWithParam<RuntimeErrorCase> {};

} // namespace

// Nothing has been recorded before, so the failure returned also becomes the terminal one,
// whatever its kind.
TEST_P(AVSourceStopGateRuntimeError, IsClassifiedOnce) {
    const auto& c = GetParam();
    AVSourceStopGate gate;
    EXPECT_EQ(gate.failure(Notification::runtimeError, c.error), c.expected);
    EXPECT_EQ(gate.terminalFailure(), c.expected);
}

// The kind depends on domain and code together. In the screen input domain, -11808, -11814 and
// -11845 mean an unavailable source, -11836 and -11852 a missing permission, and these keep the
// error's message. The row with -11800 falls through to the general stop, so its "Odd." is lost.
INSTANTIATE_TEST_SUITE_P(
    Table, AVSourceStopGateRuntimeError,
    ::testing::Values(RuntimeErrorCase{"disconnected", inputError(ScreenInputError::deviceWasDisconnected),
                                       CaptureFailure("Zelvornic.ScreenInput", -11808, Kind::sourceUnavailable,
                                                      "The display went away.")},
                      RuntimeErrorCase{"notConnected", inputError(ScreenInputError::deviceNotConnected),
                                       CaptureFailure("Zelvornic.ScreenInput", -11814, Kind::sourceUnavailable,
                                                      "The display went away.")},
                      RuntimeErrorCase{"captureFailed", inputError(ScreenInputError::screenCaptureFailed),
                                       CaptureFailure("Zelvornic.ScreenInput", -11845, Kind::sourceUnavailable,
                                                      "The display went away.")},
                      RuntimeErrorCase{"notAuthorized", inputError(ScreenInputError::notAuthorized, "No access."),
                                       CaptureFailure("Zelvornic.ScreenInput", -11836, Kind::permission, "No access.")},
                      RuntimeErrorCase{"notAuthorizedToUseDevice",
                                       inputError(ScreenInputError::notAuthorizedToUseDevice, "No."),
                                       CaptureFailure("Zelvornic.ScreenInput", -11852, Kind::permission, "No.")},
                      // Codes outside the table, and other domains, stop the recording.
                      RuntimeErrorCase{"unlistedCode", ErrorInfo{"Zelvornic.ScreenInput", -11800, "Odd."},
                                       stopped("Zelvornic.ScreenInput", -11800)},
                      RuntimeErrorCase{"otherSourcePermission",
                                       ErrorInfo{"Zelvornic.ScreenStream", -3801, "No access."},
                                       stopped("Zelvornic.ScreenStream", -3801)},
                      RuntimeErrorCase{"posix", ErrorInfo{"POSIXErrorDomain", 5, "Input/output error"},
                                       stopped("POSIXErrorDomain", 5)},
                      RuntimeErrorCase{"noError", std::nullopt, stopped("ZelvorCore.CaptureError", 0)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AVSourceStopGate, StopsAndInterruptionsEndTheRecordingIntent) {
    for (const auto notification : {Notification::didStopRunning, Notification::wasInterrupted}) {
        AVSourceStopGate gate;
        // The error passed along would count as an unavailable source in a runtime error. For a
        // stop or an interruption it is ignored, and the result is the general stop failure.
        const auto failure = gate.failure(notification, inputError(ScreenInputError::deviceWasDisconnected));
        EXPECT_EQ(failure, kSessionStopped);
        ASSERT_TRUE(failure);
        EXPECT_TRUE(failure->endsRecordingIntent());
    }
}

// Once stopping, a notification is neither returned as a failure nor recorded, even when it
// carries an error the gate would otherwise recognise.
TEST(AVSourceStopGate, ReportsNothingOnceStopping) {
    AVSourceStopGate gate;
    gate.markStopping();
    EXPECT_TRUE(gate.isStopping());
    for (const auto notification :
         {Notification::runtimeError, Notification::didStopRunning, Notification::wasInterrupted})
        EXPECT_FALSE(gate.failure(notification, inputError(ScreenInputError::deviceNotConnected)));
    EXPECT_FALSE(gate.terminalFailure());
}

TEST(AVSourceStopGate, AStopAfterAPermissionOrAvailabilityFailureIsItsConsequence) {
    for (const auto code : {ScreenInputError::notAuthorized, ScreenInputError::deviceNotConnected}) {
        AVSourceStopGate gate;
        const auto first = gate.failure(Notification::runtimeError, inputError(code));
        ASSERT_TRUE(first);
        // The stop is swallowed: nothing is returned, and the first failure stays the terminal
        // one.
        EXPECT_FALSE(gate.failure(Notification::didStopRunning, std::nullopt));
        EXPECT_EQ(gate.terminalFailure(), first);
        // An interruption is news, and ends the recording intent.
        EXPECT_EQ(gate.failure(Notification::wasInterrupted, std::nullopt), kSessionStopped);
        // Unlike the swallowed stop, the interruption ends the recording intent, so it takes the
        // place of the earlier failure.
        EXPECT_EQ(gate.terminalFailure(), kSessionStopped);
    }
}

// Only permission and availability failures explain a later stop. After an unclassified one the
// stop is returned again, and the terminal failure moves from POSIX error 5 to the session's code
// 1.
TEST(AVSourceStopGate, AStopAfterAnUnclassifiedStopIsReportedAgain) {
    AVSourceStopGate gate;
    ASSERT_TRUE(gate.failure(Notification::runtimeError, ErrorInfo{"POSIXErrorDomain", 5, "I/O"}));
    EXPECT_EQ(gate.failure(Notification::didStopRunning, std::nullopt), kSessionStopped);
    EXPECT_EQ(gate.terminalFailure(), kSessionStopped);
}

// Being returned and being kept are separate decisions. The second failure is handed out, but as a
// permission failure it does not end the intent, so the first one keeps its place.
TEST(AVSourceStopGate, OnlyFailuresThatEndTheIntentReplaceTheTerminalOne) {
    AVSourceStopGate gate;
    const auto unavailable = gate.failure(Notification::runtimeError, inputError(ScreenInputError::deviceNotConnected));
    const auto permission = gate.failure(Notification::runtimeError, inputError(ScreenInputError::notAuthorized));
    ASSERT_TRUE(permission);
    EXPECT_EQ(permission->kind, Kind::permission); // still reported
    EXPECT_EQ(gate.terminalFailure(), unavailable);
}

// A denial is recorded only if it is a permission failure from the screen input domain, the gate
// is not stopping and no terminal failure is held yet. The blocks below break these conditions in
// turn.
TEST(AVSourceStopGate, RecordsAScreenInputPermissionDenialOnce) {
    const CaptureFailure denied("Zelvornic.ScreenInput", -11836, Kind::permission, "No access.");
    {
        AVSourceStopGate gate;
        gate.recordPermissionDenied(denied);
        EXPECT_EQ(gate.terminalFailure(), denied);
        // Uses another code and message, so a replaced denial would show up in the comparison that
        // follows.
        gate.recordPermissionDenied(CaptureFailure("Zelvornic.ScreenInput", -11852, Kind::permission, "Again."));
        EXPECT_EQ(gate.terminalFailure(), denied);
        // A denial recorded this way explains a later stop just as one that arrived through
        // failure() does.
        EXPECT_FALSE(gate.failure(Notification::didStopRunning, std::nullopt));
    }
    struct Ignored {
        const char* why;
        CaptureFailure failure;
    };
    // The first row has the right kind but the wrong domain, the second the right domain but the
    // wrong kind, so both parts of the condition are tested separately.
    for (const auto& c :
         {Ignored{"the stream's denial", CaptureFailure("Zelvornic.ScreenStream", -3801, Kind::permission, "No.")},
          Ignored{"not a permission failure",
                  CaptureFailure("Zelvornic.ScreenInput", -11814, Kind::sourceUnavailable, "Gone.")}}) {
        // A new gate for each row: had the first row been recorded by mistake, it would otherwise
        // block the second and hide its result.
        AVSourceStopGate gate;
        gate.recordPermissionDenied(c.failure);
        EXPECT_FALSE(gate.terminalFailure()) << c.why;
    }
    {
        AVSourceStopGate gate;
        gate.markStopping();
        gate.recordPermissionDenied(denied);
        EXPECT_FALSE(gate.terminalFailure()) << "while stopping";
    }
    {
        AVSourceStopGate gate;
        // The availability failure already holds the terminal place, so the denial that follows is
        // dropped.
        const auto first = gate.failure(Notification::runtimeError, inputError(ScreenInputError::deviceNotConnected));
        gate.recordPermissionDenied(denied);
        EXPECT_EQ(gate.terminalFailure(), first) << "after another terminal failure";
    }
}
