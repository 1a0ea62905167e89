/*
 * Checks the value types around capture: enum names, configuration limits, error texts and the
 * sorting of errors into failure kinds. An error of whatever type goes through
 * CaptureFailure::classify, which yields a domain, a code, a kind and a message. The kind then
 * decides two things, whether the wish to record ends and whether a retry makes sense. Most tests
 * are tables, so a new limit or code usually means a new row.
 */
#include "ZelvorCore/Capture/CaptureError.hpp"
#include "ZelvorCore/Capture/CaptureFailure.hpp"
#include "ZelvorCore/Capture/CaptureTypes.hpp"
#include "ZelvorCore/CorePrinters.hpp"
#include "ZelvorCore/Capture/ErrorBridge.hpp"
#include "ZelvorPlatform/X11/ScreenErrorCodes.hpp"
#include "Support/CaseNames.hpp"

#include <cerrno>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

using namespace zelvor;
using Kind = CaptureFailure::Kind;

// Raw values are the exact case names, and reading one back gives an empty optional for anything
// else.
TEST(CaptureRawValues, RoundTripCaseNamesOnly) {
    for (auto phase : {CapturePhase::paused, CapturePhase::starting, CapturePhase::recording,
                       CapturePhase::recovering, CapturePhase::suspended, CapturePhase::permissionRequired,
                       CapturePhase::unavailable})
        EXPECT_EQ(fromRawValue<CapturePhase>(rawValue(phase)), phase);
    EXPECT_EQ(rawValue(CapturePhase::permissionRequired), "permissionRequired");
    EXPECT_EQ(rawValue(CaptureBackend::screenCaptureKit), "screenCaptureKit");
    EXPECT_EQ(rawValue(CaptureBackend::avFoundation), "avFoundation");
    EXPECT_EQ(rawValue(CaptureMediaScheduling::utility), "utility");
    EXPECT_EQ(fromRawValue<CaptureMediaScheduling>("userInitiated"), CaptureMediaScheduling::userInitiated);
    EXPECT_EQ(fromRawValue<Kind>("unclassifiedStop"), Kind::unclassifiedStop);
    // Near misses: nothing at all, a wrong capital, a trailing space, a lowercase letter and a
    // word from none of the enums. Matching must neither trim nor fold case.
    for (const char* raw : {"", "Paused", "paused ", "avfoundation", "screen"}) {
        EXPECT_FALSE(fromRawValue<CapturePhase>(raw)) << raw;
        EXPECT_FALSE(fromRawValue<CaptureBackend>(raw)) << raw;
        EXPECT_FALSE(fromRawValue<CaptureMediaScheduling>(raw)) << raw;
        EXPECT_FALSE(fromRawValue<Kind>(raw)) << raw;
    }
}

TEST(CaptureConfiguration, ApplicationDefaultIsTheFixedRecording) {
    const auto c = CaptureConfiguration::applicationDefault();
    EXPECT_FALSE(c.windowID);
    EXPECT_EQ(c.maximumDuration, 60);
    // 128 MiB, that is 128 * 1024 * 1024 bytes.
    EXPECT_EQ(c.maximumBytes, 134'217'728);
    EXPECT_EQ(c.maximumWidth, 1920);
    EXPECT_EQ(c.framesPerSecond, 15);
    EXPECT_EQ(c.backend, CaptureBackend::screenCaptureKit);
    EXPECT_EQ(c.idleCheckpointInterval, 1.0);
    EXPECT_EQ(c.mediaScheduling, CaptureMediaScheduling::userInitiated);
    EXPECT_TRUE(c.isValid());
    EXPECT_NO_THROW(c.validate());
}

TEST(CaptureConfiguration, ValidationBounds) {
    // These are constexpr so that the lambdas below can read them without a capture. NaN needs
    // rows of its own because every ordered comparison with it is false, so a check written as
    // "below 1 or above 2" would let it through.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::function<void(CaptureConfiguration&)> change;
        bool valid;
    };
    const Case cases[] = {
        {"fps 61", [](auto& c) { c.framesPerSecond = 61; }, false},
        {"fps 60", [](auto& c) { c.framesPerSecond = 60; }, true},
        {"fps 1", [](auto& c) { c.framesPerSecond = 1; }, true},
        {"fps 0", [](auto& c) { c.framesPerSecond = 0; }, false},
        {"width 319", [](auto& c) { c.maximumWidth = 319; }, false},
        {"width 320", [](auto& c) { c.maximumWidth = 320; }, true},
        {"idle 0.5", [](auto& c) { c.idleCheckpointInterval = 0.5; }, false},
        {"idle 1.0", [](auto& c) { c.idleCheckpointInterval = 1.0; }, true},
        {"idle 2.0", [](auto& c) { c.idleCheckpointInterval = 2.0; }, true},
        {"idle 2.5", [](auto& c) { c.idleCheckpointInterval = 2.5; }, false},
        {"idle nan", [](auto& c) { c.idleCheckpointInterval = nan; }, false},
        {"idle inf", [](auto& c) { c.idleCheckpointInterval = inf; }, false},
        {"bytes 0", [](auto& c) { c.maximumBytes = 0; }, false},
        {"bytes 1", [](auto& c) { c.maximumBytes = 1; }, true},
        {"bytes -1", [](auto& c) { c.maximumBytes = -1; }, false},
        {"duration 0", [](auto& c) { c.maximumDuration = 0; }, false},
        {"duration nan", [](auto& c) { c.maximumDuration = nan; }, false},
        {"duration 0.5", [](auto& c) { c.maximumDuration = 0.5; }, true},
        {"window", [](auto& c) { c.windowID = 42u; }, true},
    };
    for (const auto& test : cases) {
        // Starts from a valid configuration, so the single changed field alone decides the
        // outcome.
        auto c = CaptureConfiguration::applicationDefault();
        test.change(c);
        EXPECT_EQ(c.isValid(), test.valid) << test.name;
        // Accepted rows end here. The rest must also make validate() throw, so that it and
        // isValid() cannot drift apart.
        if (test.valid) continue;
        try {
            c.validate();
            ADD_FAILURE() << test.name << " was accepted";
        } catch (const CaptureError& e) {
            EXPECT_EQ(e.errorCase(), CaptureError::Case::unavailable);
            // The message is the same whichever limit was broken; it does not name the field.
            EXPECT_STREQ(e.what(), "Invalid recording configuration.");
        }
    }
}

TEST(CaptureError, DescribesItself) {
    // The status number goes in parentheses after the operation, even when it is 0.
    EXPECT_EQ(CaptureError::status("Retiming video", 0).localizedDescription(), "Retiming video failed (0).");
    EXPECT_EQ(CaptureError::status("Video encoding", -12902).localizedDescription(),
              "Video encoding failed (-12902).");
    const auto e = CaptureError::unavailable("Rewind is not recording.");
    EXPECT_STREQ(e.what(), "Rewind is not recording.");
    EXPECT_EQ(e.code(), 0);
    // The code tells which case the error is, 0 for unavailable and 1 for status, and is not the
    // status number. The two coincide here; the classification test further down, with status -5
    // and code 1, tells them apart.
    EXPECT_EQ(CaptureError::status("x", 1).code(), 1);
}

struct ClassificationCase {
    std::string_view domain;
    std::int64_t code;
    Kind kind;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as the
// struct. It makes a failing row print as domain, code and expected kind.
void PrintTo(const ClassificationCase& c, std::ostream* os) { *os << c.domain << " " << c.code << " is " << rawValue(c.kind); }

class CaptureFailureClassification : public testing::TestWithParam<ClassificationCase> {};

// Only the kind is worked out; domain, code and message must come through unchanged.
TEST_P(CaptureFailureClassification, FollowsTheTable) {
    const auto& c = GetParam();
    const std::string domain(c.domain);
    const auto failure = CaptureFailure::classify(PlatformError(domain, c.code, "The screen went away."));
    EXPECT_EQ(failure, CaptureFailure(domain, c.code, c.kind, "The screen went away."));
}

// A kind depends on domain and code together: -3801 means permission in the stream domain but
// other in the input domain, and -11836 the reverse. The domain must match exactly, so another
// domain string with -3801 is other too. Unlisted codes are not guessed at, not even EPERM, which
// might look like a permission problem.
INSTANTIATE_TEST_SUITE_P(
    Table, CaptureFailureClassification,
    testing::Values(ClassificationCase{kScreenStreamErrorDomain, -3801, Kind::permission},
                    ClassificationCase{kScreenStreamErrorDomain, -3803, Kind::missingEntitlement},
                    ClassificationCase{kScreenStreamErrorDomain, -3804, Kind::transient},
                    ClassificationCase{kScreenStreamErrorDomain, -3805, Kind::transient},
                    ClassificationCase{kScreenStreamErrorDomain, -3811, Kind::transient},
                    ClassificationCase{kScreenStreamErrorDomain, -3821, Kind::transient},
                    ClassificationCase{kScreenStreamErrorDomain, -3813, Kind::sourceUnavailable},
                    ClassificationCase{kScreenStreamErrorDomain, -3814, Kind::sourceUnavailable},
                    ClassificationCase{kScreenStreamErrorDomain, -3815, Kind::sourceUnavailable},
                    ClassificationCase{kScreenStreamErrorDomain, -3817, Kind::userStopped},
                    ClassificationCase{kScreenStreamErrorDomain, -3812, Kind::other},
                    ClassificationCase{kScreenStreamErrorDomain, -3802, Kind::other},
                    ClassificationCase{kScreenStreamErrorDomain, 0, Kind::other},
                    ClassificationCase{kScreenInputErrorDomain, -11836, Kind::permission},
                    ClassificationCase{kScreenInputErrorDomain, -11852, Kind::permission},
                    ClassificationCase{kScreenInputErrorDomain, -11808, Kind::sourceUnavailable},
                    ClassificationCase{kScreenInputErrorDomain, -11814, Kind::sourceUnavailable},
                    ClassificationCase{kScreenInputErrorDomain, -11845, Kind::sourceUnavailable},
                    ClassificationCase{kScreenInputErrorDomain, -11800, Kind::other},
                    ClassificationCase{kScreenInputErrorDomain, -3801, Kind::other},
                    ClassificationCase{kScreenStreamErrorDomain, -11836, Kind::other},
                    ClassificationCase{"com.apple.ScreenCaptureKit.SCStreamErrorDomain", -3801, Kind::other},
                    ClassificationCase{kCaptureEngineErrorDomain, 107, Kind::other},
                    ClassificationCase{kPosixErrorDomain, EPERM, Kind::other}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores and must be unique in the
        // suite, so the sign is spelled out: -3801 gives a name ending in
        // _minus3801_is_permission.
        const auto& c = info.param;
        return test::identifierFrom(c.domain) + (c.code < 0 ? "_minus" : "_") + std::to_string(c.code < 0 ? -c.code : c.code) +
               "_is_" + std::string(rawValue(c.kind));
    });

// The table above uses bare numbers; this ties the named enum values to the same rows, so
// renumbering an enum shows up here.
TEST(CaptureFailure, NamedCodesMatchTheTable) {
    EXPECT_EQ(CaptureFailure::kindFor(kScreenStreamErrorDomain, errorCode(ScreenStreamError::userStopped)),
              Kind::userStopped);
    EXPECT_EQ(CaptureFailure::kindFor(kScreenInputErrorDomain, errorCode(ScreenInputError::notAuthorized)),
              Kind::permission);
}

// No kind sets both flags. A stop by the user or an unexplained one ends the intent to record,
// while transient and missing-source failures may be retried. Permission, entitlement and other
// failures do neither: the intent stays, but no retry is offered.
TEST(CaptureFailure, DerivedProperties) {
    struct Case {
        Kind kind;
        bool endsRecordingIntent;
        bool canRetry;
    };
    const Case cases[] = {
        {Kind::permission, false, false},       {Kind::userStopped, true, false},
        {Kind::unclassifiedStop, true, false},  {Kind::missingEntitlement, false, false},
        {Kind::transient, false, true},         {Kind::sourceUnavailable, false, true},
        {Kind::other, false, false},
    };
    for (const auto& c : cases) {
        // The free functions and the members of the same name must give the same answer.
        EXPECT_EQ(endsRecordingIntent(c.kind), c.endsRecordingIntent) << rawValue(c.kind);
        EXPECT_EQ(canRetry(c.kind), c.canRetry) << rawValue(c.kind);
        const CaptureFailure failure("d", 1, c.kind, "m");
        EXPECT_EQ(failure.endsRecordingIntent(), c.endsRecordingIntent);
        EXPECT_EQ(failure.canRetry(), c.canRetry);
    }
}

TEST(CaptureFailure, AFailureIsNotReclassified) {
    // Carries a kind that classification has to preserve, whether the failure arrives as itself or
    // inside an exception_ptr.
    const CaptureFailure stop(std::string(kAVScreenSourceErrorDomain), 3, Kind::unclassifiedStop,
                              "Screen recording stopped.");
    EXPECT_EQ(CaptureFailure::classify(stop), stop);
    EXPECT_EQ(CaptureFailure::classify(std::make_exception_ptr(stop)), stop);
    // Even one whose domain and code the table would give another kind.
    const CaptureFailure custom(std::string(kScreenStreamErrorDomain), -3801, Kind::transient, "x");
    // The cast hides the static type, so the failure has to be recognised at run time. If it were
    // looked up again by domain and code, -3801 would turn it into permission.
    EXPECT_EQ(CaptureFailure::classify(static_cast<const std::exception&>(custom)).kind, Kind::transient);
    EXPECT_STREQ(stop.what(), "Screen recording stopped.");
}

TEST(CaptureFailure, ClassifiesCaptureErrors) {
    const auto unavailable = CaptureFailure::classify(CaptureError::unavailable("Rewind is not recording."));
    EXPECT_EQ(unavailable,
              CaptureFailure("ZelvorCore.CaptureError", 0, Kind::other, "Rewind is not recording."));
    // The code is the error's case, 1, and the status -5 survives only in the message.
    const auto status = CaptureFailure::classify(std::make_exception_ptr(CaptureError::status("Video encoding", -5)));
    EXPECT_EQ(status, CaptureFailure("ZelvorCore.CaptureError", 1, Kind::other, "Video encoding failed (-5)."));
}

TEST(CaptureFailure, ClassifiesOtherErrorsAsOther) {
    // A generic-category error keeps its errno value and moves to the POSIX domain.
    const auto posix = CaptureFailure::classify(std::system_error(ENOENT, std::generic_category(), "open"));
    EXPECT_EQ(posix.domain, kPosixErrorDomain);
    EXPECT_EQ(posix.code, ENOENT);
    EXPECT_EQ(posix.kind, Kind::other);
    // With no code to go by, the exception's type name serves as the domain and what() as the
    // message.
    const auto runtime = CaptureFailure::classify(std::runtime_error("boom"));
    EXPECT_EQ(runtime.domain, "std::runtime_error");
    EXPECT_EQ(runtime.message, "boom");
    EXPECT_EQ(runtime.kind, Kind::other);
    // A thrown int has no what(), but the failure must still carry some text to show.
    const auto unknown = CaptureFailure::classify(std::make_exception_ptr(42));
    EXPECT_EQ(unknown.kind, Kind::other);
    EXPECT_FALSE(unknown.message.empty());
    // A null exception_ptr is accepted and gets a domain of its own; rethrowing it would be
    // undefined behaviour.
    EXPECT_EQ(bridgeError(std::exception_ptr{}).domain, "Zelvornic.UnknownError");
}

// Each inequality changes a single field, so a field left out of the comparison fails exactly one
// line.
TEST(CaptureFailure, EqualityComparesAllFourFields) {
    const CaptureFailure a("d", 1, Kind::other, "m");
    EXPECT_EQ(a, CaptureFailure("d", 1, Kind::other, "m"));
    EXPECT_NE(a, CaptureFailure("e", 1, Kind::other, "m"));
    EXPECT_NE(a, CaptureFailure("d", 2, Kind::other, "m"));
    EXPECT_NE(a, CaptureFailure("d", 1, Kind::transient, "m"));
    EXPECT_NE(a, CaptureFailure("d", 1, Kind::other, "n"));
}
