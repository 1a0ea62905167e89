/*
 * Checks how hosted-failure.json, the small record of a failed stage in a capture's folder, is
 * saved, loaded and removed. The tests build records with reminder(), put them in temporary
 * capture folders and read them with loadFrom(), which asks for the records of the test origin. A
 * load without an exception gives the record, or no value when nothing there is for this version
 * and origin. A file that is too large or not a plain file gives invalidResponse, and content that
 * does not decode gives a JsonError.
 */
#include "ZelvorHosted/HostedMediaTestSupport.hpp"
#include "ZelvorHosted/RecordTestSupport.hpp"

#include "ZelvorHosted/Records/HostedCaptureFailure.hpp"
#include "ZelvorPlatform/Files/Json.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace zelvor::testing {
namespace {

using Stage = HostedCaptureFailure::Stage;

// The leading 1 is the version, written under the key "v"; a record with another number there
// loads as none.
HostedCaptureFailure reminder(Stage stage = Stage::upload) { return HostedCaptureFailure{1, kTestOrigin, stage}; }

std::optional<HostedCaptureFailure> loadFrom(const CaptureDirectory& directory) {
    return HostedCaptureFailure::load(directory.path(), kTestOrigin);
}

TEST(HostedCaptureFailure, ACaptureWithoutTheRecordHasNoReminder) {
    CaptureDirectory directory;
    EXPECT_EQ(loadFrom(directory), std::nullopt);
}

TEST(HostedCaptureFailure, EveryStageIsWrittenCompactlyAndReadBack) {
    CaptureDirectory directory;
    for (const auto& [stage, text] : {std::pair{Stage::upload, "upload"}, std::pair{Stage::report, "report"},
                                      std::pair{Stage::status, "status"}}) {
        reminder(stage).save(directory.path());
        EXPECT_EQ(readFile(directory / "hosted-failure.json"),
                  std::string(R"({"v":1,"origin":"https://reports.test","stage":")") + text + R"("})");
        EXPECT_EQ(loadFrom(directory), reminder(stage));
    }
    // Checked after three saves to the same name, so the mode has to hold for a replaced record
    // too.
    EXPECT_EQ(permissionsOf(directory / "hosted-failure.json"), 0600u);
}

TEST(HostedCaptureFailure, IsReadUpTo1KiBAndRefusedUnparsedBeyond) {
    CaptureDirectory directory;
    std::string text = reminder().encoded();
    // Line breaks after the closing brace are white space in JSON, so the file grows to exactly
    // 1,024 bytes while its value stays the same.
    text.append(1'024 - text.size(), '\n');
    writeFile(directory / "hosted-failure.json", text);
    EXPECT_EQ(loadFrom(directory), reminder());
    // One byte over the limit and also invalid JSON: parsing it would end in a JsonError, so
    // invalidResponse shows that the size is checked first.
    writeFile(directory / "hosted-failure.json", std::string(1'025, '['));
    EXPECT_INVALID_RESPONSE(loadFrom(directory));
}

TEST(HostedCaptureFailure, ADirectoryOrALinkToAValidRecordIsRefused) {
    CaptureDirectory directory;
    CaptureDirectory elsewhere;
    fs::create_directory(directory / "hosted-failure.json");
    EXPECT_INVALID_RESPONSE(loadFrom(directory));
    fs::remove(directory / "hosted-failure.json");
    reminder().save(elsewhere.path());
    // The target would load under its own folder, so the refusal is due to the link and not to the
    // content.
    fs::create_symlink(elsewhere / "hosted-failure.json", directory / "hosted-failure.json");
    EXPECT_INVALID_RESPONSE(loadFrom(directory));
}

TEST(HostedCaptureFailure, AnotherVersionOrAnotherServicesReminderReadsAsNone) {
    CaptureDirectory directory;
    writeFile(directory / "hosted-failure.json", R"({"v":2,"origin":"https://reports.test","stage":"upload"})");
    EXPECT_EQ(loadFrom(directory), std::nullopt);
    // This origin differs from the test origin by its closing slash alone, which is enough to
    // count as another service.
    writeFile(directory / "hosted-failure.json", R"({"v":1,"origin":"https://reports.test/","stage":"upload"})");
    EXPECT_EQ(loadFrom(directory), std::nullopt);
    EXPECT_TRUE(fs::exists(directory / "hosted-failure.json")); // read, never repaired
}

TEST(HostedCaptureFailure, AnUnknownStageOrAMissingKeyIsADecodingError) {
    CaptureDirectory directory;
    // In turn: an unknown stage, no stage, no version, a version given as text, and an array
    // instead of an object. A missing version is an error, while a different number reads as none.
    for (const char* text : {R"({"v":1,"origin":"https://reports.test","stage":"queued"})",
                             R"({"v":1,"origin":"https://reports.test"})", R"({"origin":"https://reports.test","stage":"upload"})",
                             R"({"v":"1","origin":"https://reports.test","stage":"upload"})", "[1]"}) {
        writeFile(directory / "hosted-failure.json", text);
        EXPECT_THROW(loadFrom(directory), JsonError) << text;
    }
}

TEST(HostedCaptureFailure, RemovingDeletesTheRecordAndIsQuietWithoutOne) {
    CaptureDirectory directory;
    HostedCaptureFailure::remove(directory.path());
    EXPECT_TRUE(fs::is_empty(directory.path()));
    reminder().save(directory.path());
    HostedCaptureFailure::remove(directory.path());
    EXPECT_TRUE(fs::is_empty(directory.path()));
}

TEST(HostedCaptureFailure, RemovingALinkLeavesWhatItPointsTo) {
    CaptureDirectory directory;
    CaptureDirectory elsewhere;
    reminder().save(elsewhere.path());
    fs::create_symlink(elsewhere / "hosted-failure.json", directory / "hosted-failure.json");
    HostedCaptureFailure::remove(directory.path());
    EXPECT_TRUE(fs::is_empty(directory.path()));
    EXPECT_TRUE(fs::exists(elsewhere / "hosted-failure.json"));
}

TEST(HostedCaptureFailure, SavingReplacesTheRecordWithoutLeavingTemporaryFiles) {
    CaptureDirectory directory;
    reminder(Stage::upload).save(directory.path());
    reminder(Stage::status).save(directory.path());
    EXPECT_EQ(loadFrom(directory), reminder(Stage::status));
    // Counts the folder's entries: 1 means that neither save left a second file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(directory.path()), fs::directory_iterator()), 1);
}

} // namespace
} // namespace zelvor::testing
