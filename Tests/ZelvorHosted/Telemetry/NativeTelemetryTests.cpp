/*
 * Drives NativeTelemetry on a hand-advanced clock and checks what it queues, when it hands a batch
 * to its upload callback and what makes it drop events. A test signs in through configure, records
 * events and then advances main_; the callback built by makeRecorder notes each batch and its
 * start time in sent_. The fixture's fields can make that callback slow or failing, and count its
 * cancellations. Since time moves on request, expected moments such as 2 and 32 are exact seconds
 * on the queue's clock.
 */
#include "ZelvorHosted/Telemetry/NativeTelemetry.hpp"
#include "ZelvorPlatform/Async/ManualQueue.hpp"

#include <charconv>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/utsname.h>

namespace zelvor::testing {
namespace {

using Event = NativeReliabilityEvent;

class TelemetryRecorder : public ::testing::Test {
protected:
    struct Sent {
        double at;
        NativeTelemetryBatch batch;
    };

    std::unique_ptr<NativeTelemetry> makeRecorder(std::int64_t build = 42) {
        // The 6 is the system major version the batches carry, 2 the delay in seconds before a
        // batch, and 30 the least number of seconds between the starts of two batches. The
        // callback captures the fixture, so a recorder must not outlive it.
        return std::make_unique<NativeTelemetry>(main_, build, 6, 2, 30, [this](NativeTelemetryBatch batch) -> Task<> {
            // Noted before the wait and before the failure, so `at` is the time an upload starts
            // and sent_ also holds uploads that later fail or are cancelled.
            sent_.push_back({main_.now(), batch});
            if (uploadSeconds_ > 0) {
                try {
                    co_await sleepFor(uploadSeconds_);
                } catch (const CancellationError&) {
                    ++cancelledUploads_;
                    // Passed on so that the recorder sees a cancelled upload, not one that
                    // finished.
                    throw;
                }
            }
            if (failingUploads_ > 0) {
                --failingUploads_;
                throw std::runtime_error("upload failed");
            }
        });
    }

    void signIn() { recorder_->configure(true, true, session_); }

    // Records events whose durations, 0, 1, 2..., tell them apart.
    void recordNumbered(int count) {
        for (int i = 0; i < count; ++i) recorder_->record(Event::captureSaved, i);
    }

    static std::vector<double> durations(const NativeTelemetryBatch& batch) {
        std::vector<double> values;
        // An event without a duration becomes -1, which no numbered event has, so it cannot pass
        // for one of them.
        for (const auto& record : batch.events) values.push_back(record.durationMs.value_or(-1));
        return values;
    }

    static std::vector<double> range(int from, int to) {
        std::vector<double> values;
        for (int i = from; i < to; ++i) values.push_back(i);
        return values;
    }

    ManualQueue main_;
    std::vector<Sent> sent_;
    double uploadSeconds_ = 0;
    int failingUploads_ = 0;
    int cancelledUploads_ = 0;
    Uuid session_ = Uuid::random();
    // Declared last because its initializer needs main_, and because members are destroyed in
    // reverse: the recorder goes before the queue and the fields its callback writes.
    std::unique_ptr<NativeTelemetry> recorder_ = makeRecorder();
};

TEST_F(TelemetryRecorder, RecordsNothingUnlessSharingSignedInAndBuilt) {
    recorder_->configure(false, true, session_);
    recorder_->record(Event::launchStarted);
    recorder_->configure(true, false, session_);
    recorder_->record(Event::launchStarted);
    EXPECT_TRUE(recorder_->queued().empty());
    EXPECT_FALSE(recorder_->hasSendTask());

    // Build 0 counts as not built: even signed in and sharing, nothing is queued.
    recorder_ = makeRecorder(0);
    signIn();
    recorder_->record(Event::launchStarted);
    EXPECT_TRUE(recorder_->queued().empty());
    EXPECT_FALSE(recorder_->hasSendTask());
    main_.advance(60);
    EXPECT_TRUE(sent_.empty());
}

TEST_F(TelemetryRecorder, SendsASingleEventTwoSecondsLater) {
    signIn();
    recorder_->record(Event::reportUploadComplete, 1'500.25);
    main_.advance(1.999);
    EXPECT_TRUE(sent_.empty());
    main_.advance(0.001);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_DOUBLE_EQ(sent_[0].at, 2);
    const NativeTelemetryBatch& batch = sent_[0].batch;
    EXPECT_EQ(batch.v, 1);
    EXPECT_EQ(batch.build, 42);
    EXPECT_EQ(batch.osMajor, 6);
    EXPECT_EQ(batch.architecture, recorder_->architecture());
    EXPECT_EQ(batch.events, std::vector{NativeTelemetryRecord(Event::reportUploadComplete, 1'500.25)});
    EXPECT_TRUE(recorder_->queued().empty());
    EXPECT_FALSE(recorder_->hasSendTask());
}

// The queue holds 40 events and gives up the oldest: of 0 to 40, event 0 goes and 1 to 40 stay.
TEST_F(TelemetryRecorder, TheFortyFirstEventEvictsTheFirst) {
    signIn();
    recordNumbered(41);
    ASSERT_EQ(recorder_->queued().size(), 40u);
    EXPECT_EQ(recorder_->queued().front().durationMs, 1);
    EXPECT_EQ(recorder_->queued().back().durationMs, 40);
}

// Of 45 events the first five are evicted before anything is sent, which leaves 5 to 44: 5 to 24
// go at 2 s and 25 to 44 at 32 s.
TEST_F(TelemetryRecorder, SendsABurstTwentyAtATimeThirtySecondsApart) {
    signIn();
    recordNumbered(45);
    main_.advance(100);
    ASSERT_EQ(sent_.size(), 2u);
    EXPECT_DOUBLE_EQ(sent_[0].at, 2);
    EXPECT_EQ(durations(sent_[0].batch), range(5, 25));
    EXPECT_DOUBLE_EQ(sent_[1].at, 32);
    EXPECT_EQ(durations(sent_[1].batch), range(25, 45));
    EXPECT_TRUE(recorder_->queued().empty());
    EXPECT_FALSE(recorder_->hasSendTask());
}

// The delay alone would send the second event at 12 + 2 = 14 s, but the first batch started at 2
// s, so the interval holds it until 32 s.
TEST_F(TelemetryRecorder, AnEventSoonAfterABatchWaitsForTheMinimumInterval) {
    signIn();
    recorder_->record(Event::captureSaved);
    main_.advance(12);
    recorder_->record(Event::captureFailed);
    main_.advance(60);
    ASSERT_EQ(sent_.size(), 2u);
    EXPECT_DOUBLE_EQ(sent_[1].at, 32);
}

// An upload that outlasts the interval shifts the next start: the first runs from 2 s to 42 s,
// past the 32 s the interval asks for, and the delay then counts from its end.
TEST_F(TelemetryRecorder, EachBatchStartsAtLeastTheDelayAfterThePreviousEnded) {
    uploadSeconds_ = 40;
    signIn();
    recordNumbered(25);
    main_.advance(100);
    ASSERT_EQ(sent_.size(), 2u);
    EXPECT_DOUBLE_EQ(sent_[1].at, 2 + 40 + 2);
}

TEST_F(TelemetryRecorder, ANewSessionDiscardsTheWaitingBatch) {
    signIn();
    recordNumbered(3);
    main_.advance(1);
    recorder_->configure(true, true, Uuid::random());
    EXPECT_TRUE(recorder_->queued().empty());
    EXPECT_FALSE(recorder_->hasSendTask());
    main_.advance(60);
    EXPECT_TRUE(sent_.empty());
}

TEST_F(TelemetryRecorder, TheSameConfigurationAgainKeepsTheWaitingBatch) {
    signIn();
    recordNumbered(3);
    main_.advance(1);
    signIn();
    EXPECT_EQ(recorder_->queued().size(), 3u);
    EXPECT_TRUE(recorder_->hasSendTask());
    main_.advance(1);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(durations(sent_[0].batch), range(0, 3));
}

TEST_F(TelemetryRecorder, AFailedUploadLosesItsBatchAndTheRestFollowAtTheInterval) {
    failingUploads_ = 1;
    signIn();
    recordNumbered(25);
    main_.advance(100);
    ASSERT_EQ(sent_.size(), 2u);
    EXPECT_EQ(durations(sent_[0].batch), range(0, 20));
    EXPECT_DOUBLE_EQ(sent_[1].at, 32);
    EXPECT_EQ(durations(sent_[1].batch), range(20, 25));
    EXPECT_TRUE(recorder_->queued().empty());
}

TEST_F(TelemetryRecorder, SigningOutDuringAnUploadCancelsItAndDropsTheRest) {
    uploadSeconds_ = 5;
    signIn();
    recordNumbered(25);
    // At 3 s the upload begun at 2 s is still asleep, since it would end at 7 s, and five events
    // are still queued.
    main_.advance(3);
    ASSERT_EQ(sent_.size(), 1u);
    recorder_->configure(true, false, session_);
    // Lets the cancelled upload resume, so that its catch block has counted the cancellation
    // before the check.
    main_.runUntilIdle();
    EXPECT_EQ(cancelledUploads_, 1);
    EXPECT_TRUE(recorder_->queued().empty());
    EXPECT_FALSE(recorder_->hasSendTask());

    // Signed in again, the next event waits only the delay: the interval went with the old queue.
    uploadSeconds_ = 0;
    signIn();
    recorder_->record(Event::launchStarted);
    main_.advance(100);
    ASSERT_EQ(sent_.size(), 2u);
    EXPECT_DOUBLE_EQ(sent_[1].at, 5);
}

TEST_F(TelemetryRecorder, ADestroyedRecorderIsNeitherSentForNorTouched) {
    signIn();
    recordNumbered(3);
    // Lets a send task that is ready to run do so first, so that the recorder is destroyed while
    // its batch is waiting out the delay.
    main_.runUntilIdle();
    recorder_.reset();
    main_.advance(60);
    EXPECT_TRUE(sent_.empty());
}

TEST_F(TelemetryRecorder, TagsBatchesWithTheMachinesOwnArchitecture) {
    struct ::utsname name {};
    ASSERT_EQ(::uname(&name), 0);
    EXPECT_EQ(recorder_->architecture(), name.machine);
    EXPECT_EQ(NativeTelemetry::hostArchitecture(), name.machine);
    std::int64_t major = 0;
    const std::string_view release = name.release;
    // from_chars stops at the first character that is no digit, so a release such as "6.8.0" gives
    // 6.
    std::from_chars(release.data(), release.data() + release.size(), major);
    EXPECT_EQ(NativeTelemetry::hostOperatingSystemMajor(), major);
    EXPECT_GT(major, 0);
}

} // namespace
} // namespace zelvor::testing
