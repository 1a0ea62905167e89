#include "Support/CaseNames.hpp"
#include "ZelvorApp/CaptureRootFixture.hpp"

namespace zelvor::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCaptureID = "0b7c2a64-3d1e-4f61-9a0e-5c4b1f2e8d90";
constexpr const char* kReportID = "5f0c8e3a-9d2b-4c71-8e6f-1a2b3c4d5e6f";

// hosted.json as the hosted client writes it.
std::string linkJson(std::string_view status, std::string_view origin = kReportsOrigin) {
    return std::string(R"({"captureID":")") + kCaptureID + R"(","reportID":")" + kReportID +
           R"(","serviceOrigin":")" + std::string(origin) + R"(","reportURL":")" + std::string(origin) +
           "/reports/" + kReportID + R"(","status":")" + std::string(status) + R"(","title":"  Menu froze "})";
}

std::string failureJson(std::string_view origin) {
    return std::string(R"({"v":1,"origin":")") + std::string(origin) + R"(","stage":"upload"})";
}

struct HostedCase {
    const char* name;
    std::optional<std::string> link;
    std::optional<std::string> failure;
    bool linked;
    bool failed;

    friend void PrintTo(const HostedCase& c, std::ostream* out) { *out << c.name; }
};

using HostedLinkTest = CaptureRootFixture;

class HostedState : public CaptureRootFixture, public ::testing::WithParamInterface<HostedCase> {
protected:
    void stage() {
        const fs::path directory = makeClip(kCaptureID);
        if (GetParam().link) writeFile(directory / "hosted.json", *GetParam().link);
        if (GetParam().failure) writeFile(directory / "hosted-failure.json", *GetParam().failure);
    }
};

TEST_P(HostedState, WithAServiceTheLinksAndFailureMarksAreRead) {
    stage();
    const Snapshot snapshot = scan(HostedServiceConfiguration(kReportsOrigin));
    ASSERT_EQ(snapshot.captures.size(), 1u);
    EXPECT_EQ(snapshot.links.contains(kCaptureID), GetParam().linked);
    EXPECT_EQ(snapshot.failures.contains(kCaptureID), GetParam().failed);
    if (GetParam().linked) {
        const HostedCaptureLink& link = snapshot.links.at(kCaptureID);
        EXPECT_EQ(link.reportID, kReportID);
        EXPECT_EQ(link.title, "Menu froze");
    }
}

TEST_P(HostedState, WithoutAServiceNoHostedRecordIsRead) {
    stage();
    const Snapshot snapshot = scan();
    ASSERT_EQ(snapshot.captures.size(), 1u);
    EXPECT_TRUE(snapshot.links.empty());
    EXPECT_TRUE(snapshot.failures.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostedState,
    ::testing::Values(
        HostedCase{"no records", std::nullopt, std::nullopt, false, false},
        HostedCase{"a ready report", linkJson("ready"), std::nullopt, true, false},
        HostedCase{"a failed report needs attention without a failure record", linkJson("failed"), std::nullopt,
                   true, true},
        HostedCase{"an upload left running needs attention", linkJson("uploading"), std::nullopt, true, true},
        HostedCase{"a failure record for this service", std::nullopt, failureJson(kReportsOrigin), false, true},
        HostedCase{"a failure record of another service beside a ready report", linkJson("ready"),
                   failureJson("https://other.test"), true, false},
        HostedCase{"a failure record of another service beside a failed report", linkJson("failed"),
                   failureJson("https://other.test"), true, true},
        HostedCase{"a damaged failure record beside a ready report", linkJson("ready"), std::string("{"), true,
                   false},
        HostedCase{"a link of another service is no link", linkJson("failed", "https://other.test"), std::nullopt,
                   false, false},
        HostedCase{"a link that is not JSON is no link", std::string("not json"), failureJson(kReportsOrigin),
                   false, true}),
    [](const auto& info) { return test::identifierFrom(info.param.name, 64); });

TEST_F(HostedLinkTest, HostedRecordsAreNotReadThroughACaptureDirectoryThatIsALink) {
    TemporaryDirectory outside;
    const fs::path elsewhere = outside / kCaptureID;
    fs::create_directory(elsewhere);
    writeFile(elsewhere / "clip.mp4", "");
    writeFile(elsewhere / "hosted.json", linkJson("failed"));
    fs::create_directory_symlink(elsewhere, root_ / kCaptureID);
    const Snapshot snapshot = scan(HostedServiceConfiguration(kReportsOrigin));
    ASSERT_EQ(snapshot.captures.size(), 1u);
    EXPECT_TRUE(snapshot.links.empty());
    EXPECT_TRUE(snapshot.failures.empty());
}

} // namespace
} // namespace zelvor::testing
