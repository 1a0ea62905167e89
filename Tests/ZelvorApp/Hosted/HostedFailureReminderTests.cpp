/*
 * Writes, reads and clears a small JSON file in a capture's directory that remembers at which
 * stage a hosted report failed. Each test works in its own temporary directory, so nothing carries
 * over between them. Several tests build a new reminder object between saving and reading, which
 * shows that the state lives in the file and not in the object. Save and clear answer with nothing
 * on success and with a sentence on failure, while kept answers with the stage or nothing.
 */
#include "Support/TestFiles.hpp"

#include "ZelvorApp/Hosted/HostedFailureReminder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace zelvor::testing {
namespace {

namespace fs = std::filesystem;
using Stage = HostedFailureReminder::Stage;

const std::string kOrigin = "https://reports.test";

TEST(HostedFailureReminder, IsWrittenForTheServiceAndReadBackByANewReader) {
    TemporaryDirectory capture;
    for (const Stage stage : {Stage::upload, Stage::report, Stage::status}) {
        EXPECT_EQ(HostedFailureReminder(kOrigin).save(capture.path(), stage), std::nullopt);
        // A later run of the application reads what this one wrote.
        EXPECT_EQ(HostedFailureReminder(kOrigin).kept(capture.path()), stage);
    }
    // Each save replaced the one before, so only the last stage is left. The text is compared
    // exactly, which pins the order of the keys as well.
    EXPECT_EQ(readFile(capture / "hosted-failure.json"), R"({"v":1,"origin":"https://reports.test","stage":"status"})");
}

TEST(HostedFailureReminder, OfAnotherServiceIsNotKeptForThisOne) {
    TemporaryDirectory capture;
    HostedFailureReminder("https://other.test").save(capture.path(), Stage::upload);
    EXPECT_EQ(HostedFailureReminder(kOrigin).kept(capture.path()), std::nullopt);
}

TEST(HostedFailureReminder, WithoutAServiceWritesAndReadsNothing) {
    TemporaryDirectory capture;
    HostedFailureReminder(kOrigin).save(capture.path(), Stage::report);
    const HostedFailureReminder none(std::nullopt);
    EXPECT_EQ(none.save(capture.path(), Stage::upload), std::nullopt);
    EXPECT_EQ(none.kept(capture.path()), std::nullopt);
    // The reminder saved earlier is still there: a save without a service neither overwrites nor
    // removes it.
    EXPECT_EQ(HostedFailureReminder(kOrigin).kept(capture.path()), Stage::report);
}

TEST(HostedFailureReminder, ClearingRemovesItAndIsQuietWithoutOne) {
    TemporaryDirectory capture;
    const HostedFailureReminder reminder(kOrigin);
    reminder.save(capture.path(), Stage::upload);
    EXPECT_EQ(reminder.clear(capture.path()), std::nullopt);
    EXPECT_FALSE(fs::exists(capture / "hosted-failure.json"));
    EXPECT_EQ(reminder.clear(capture.path()), std::nullopt);
    EXPECT_EQ(reminder.kept(capture.path()), std::nullopt);
}

TEST(HostedFailureReminder, ThatCannotBeWrittenIsAnsweredWithItsSentence) {
    TemporaryDirectory capture;
    // The directory "gone" was never created, so the file has nowhere to go.
    EXPECT_EQ(HostedFailureReminder(kOrigin).save(capture / "gone", Stage::upload),
              "Your video is saved, but this report's retry reminder could not be saved.");
}

TEST(HostedFailureReminder, ThatCannotBeRemovedIsAnsweredWithItsSentence) {
    TemporaryDirectory capture;
    fs::create_directory(capture / "hosted-failure.json");
    // A directory with a file inside stands where the reminder would be, so it cannot be removed
    // the way a single file can.
    writeFile(capture / "hosted-failure.json" / "inside", "x");
    EXPECT_EQ(HostedFailureReminder(kOrigin).clear(capture.path()),
              "Your report continued, but its old retry reminder could not be cleared.");
}

TEST(HostedFailureReminder, ThatCannotBeReadIsNotKept) {
    TemporaryDirectory capture;
    writeFile(capture / "hosted-failure.json", "{");
    EXPECT_EQ(HostedFailureReminder(kOrigin).kept(capture.path()), std::nullopt);
}

} // namespace
} // namespace zelvor::testing
