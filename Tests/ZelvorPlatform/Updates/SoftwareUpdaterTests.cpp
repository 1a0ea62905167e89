#include "ZelvorPlatform/Updates/SoftwareUpdater.hpp"

#include "Support/UpdateFixture.hpp"
#include "ZelvorPlatform/Async/ManualQueue.hpp"
#include "ZelvorPlatform/Updates/LaunchConfirmation.hpp"
#include "ZelvorPlatform/Updates/UpdateError.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/wait.h>

using namespace zelvor;
using namespace zelvor::testing;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// Records every callback by name and answers as the test says.
class RecordingDelegate final : public SoftwareUpdaterDelegate {
public:
    bool updaterMayCheckForUpdates() override {
        calls.push_back("may check");
        return mayCheck;
    }
    void updaterDidFindValidUpdate(const UpdateItem& item) override { calls.push_back("found " + item.version); }
    void updaterWillDownloadUpdate(const UpdateItem&) override { calls.push_back("will download"); }
    void updaterDidDownloadUpdate(const UpdateItem&) override { calls.push_back("downloaded"); }
    void updaterDidFailToDownloadUpdate(const UpdateItem&, const ErrorInfo&) override {
        calls.push_back("download failed");
    }
    void updaterUserDidCancelDownload() override { calls.push_back("download cancelled"); }
    bool updaterWillInstallUpdateOnQuit(const UpdateItem&, std::function<void()> installNow) override {
        calls.push_back("will install on quit");
        immediateInstallation = std::move(installNow);
        return false;
    }
    void updaterWillInstallUpdate(const UpdateItem&) override { calls.push_back("installing"); }
    void updaterWillRelaunchApplication() override { calls.push_back("will relaunch"); }
    bool updaterShouldPostponeRelaunch(const UpdateItem&, std::function<void()> resumeRelaunch) override {
        calls.push_back("postpone?");
        resume = std::move(resumeRelaunch);
        return postpone;
    }
    void updaterDidAbortWithError(const ErrorInfo& error) override {
        calls.push_back("aborted");
        aborts.push_back(error);
    }
    void updaterDidFinishUpdateCycle() override { calls.push_back("finished"); }

    bool saw(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }

    bool mayCheck = true;
    bool postpone = false;
    std::vector<std::string> calls;
    std::vector<ErrorInfo> aborts;
    std::function<void()> immediateInstallation;
    std::function<void()> resume;
};

class SoftwareUpdaterTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (updater_) {
            if (const auto child = updater_->relaunchedProcess()) ::waitpid(*child, nullptr, 0);
        }
    }

    SoftwareUpdater& updater(std::int64_t installedBuild = 1) {
        SoftwareUpdater::Options options;
        options.feedURL = server.feedURL();
        options.publicKey = signer.publicKeyBase64();
        options.installedBuild = installedBuild;
        options.location = program.location();
        options.relaunchArguments = {"--relaunched", "hello world; rm -rf $(x)"};
        options.requestQuit = [this] { ++quitRequests; };
        options.trust = server.trust();
        updater_ = std::make_unique<SoftwareUpdater>(main, defaults, options, delegate);
        updater_->start();
        return *updater_;
    }

public:
    UpdateItem publishVersion(const std::string& label, std::int64_t build) {
        return server.publishArchive(signer, label, build, makeArchive(programItems(label, program.launchLog())));
    }

protected:
    bool runUntilFinished() {
        return main.runUntil([&] { return delegate.saw("finished") || quitRequests > 0; });
    }

    std::string launchLogAfterRelaunch() {
        const auto child = updater_->relaunchedProcess();
        if (!child) return "";
        int status = 0;
        ::waitpid(*child, &status, 0);
        return readFile(program.launchLog());
    }

    ManualQueue main;
    TemporaryDirectory settings;
    UserDefaults defaults{settings / "defaults.json"};
    TestSigningKey signer;
    UpdateServer server;
    InstalledProgram program{"1"};
    RecordingDelegate delegate;
    int quitRequests = 0;
    std::unique_ptr<SoftwareUpdater> updater_;
};

TEST_F(SoftwareUpdaterTest, AUserCheckDownloadsVerifiesAndInstallsTheUpdateAtQuitThenRelaunches) {
    server.publishFeed(signer, {publishVersion("1", 1), publishVersion("2", 2)});
    SoftwareUpdater& updates = updater(1);
    EXPECT_TRUE(updates.canCheckForUpdates().value());

    updates.checkForUpdates();
    ASSERT_TRUE(runUntilFinished());

    EXPECT_THAT(delegate.calls, ElementsAre("may check", "found 2", "will download", "downloaded",
                                            "will install on quit", "will relaunch", "postpone?"));
    EXPECT_EQ(quitRequests, 1);
    EXPECT_EQ(program.installedVersion(), "1\n"); // nothing is switched before the quit
    EXPECT_FALSE(updates.canCheckForUpdates().value());

    updates.applicationWillTerminate();

    EXPECT_EQ(delegate.calls.back(), "installing");
    EXPECT_EQ(program.installedVersion(), "2\n");
    EXPECT_EQ(launchLogAfterRelaunch(), "started 2\n--relaunched\nhello world; rm -rf $(x)\n");
    // The feed and its signature were read, then the archive; nothing else.
    EXPECT_EQ(server.https().requestsTo("/feed.json.sig").size(), 1u);
    EXPECT_EQ(server.https().requestsTo("/archives/update.tar.gz").size(), 1u);
}

TEST_F(SoftwareUpdaterTest, TheNewProgramRemovesTheOneItReplacedWhenItStarts) {
    fs::create_directories(program.location().previousFolder() / "bin");
    fs::create_directories(program.location().stagingPrefix().string() + "abc123");
    updater(1);
    EXPECT_FALSE(fs::exists(program.location().previousFolder()));
    EXPECT_FALSE(fs::exists(program.location().stagingPrefix().string() + "abc123"));
    EXPECT_EQ(program.installedVersion(), "1\n");
}

// One way an update can be refused; the install folder must stay as it was.
struct Refusal {
    const char* name;
    std::function<void(SoftwareUpdaterTest&, UpdateServer&, const TestSigningKey&, const InstalledProgram&)> publish;
    UpdateError::Code code;
    bool failsTheDownload;
};

void PrintTo(const Refusal& value, std::ostream* out) { *out << value.name; }

class UpdateRefusalTest : public SoftwareUpdaterTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(UpdateRefusalTest, ChangesNothingInTheInstallFolder) {
    GetParam().publish(*this, server, signer, program);
    const auto before = program.snapshot();
    SoftwareUpdater& updates = updater(3);

    updates.checkForUpdates();
    ASSERT_TRUE(runUntilFinished());

    ASSERT_EQ(delegate.aborts.size(), 1u) << ::testing::PrintToString(delegate.calls);
    EXPECT_EQ(delegate.aborts[0].domain, kUpdaterErrorDomain);
    EXPECT_EQ(delegate.aborts[0].code, static_cast<long>(GetParam().code)) << delegate.aborts[0].message;
    EXPECT_EQ(delegate.saw("download failed"), GetParam().failsTheDownload);
    EXPECT_THAT(delegate.calls, Not(Contains("will install on quit")));
    EXPECT_EQ(quitRequests, 0);
    EXPECT_TRUE(updates.canCheckForUpdates().value());

    updates.applicationWillTerminate();
    EXPECT_EQ(program.snapshot(), before);
    EXPECT_FALSE(updates.relaunchedProcess().has_value());
}

std::string archiveOf(std::vector<ArchiveItem> items, ArchiveItem extra) {
    items.push_back(std::move(extra));
    return makeArchive(items);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, UpdateRefusalTest,
    ::testing::Values(
        Refusal{"AFeedSignedByAnotherKey",
                [](auto& test, auto& server, auto&, auto&) {
                    TestSigningKey stranger;
                    const std::string feed = UpdateServer::feedText({test.publishVersion("4", 4)});
                    server.publishFeedBytes(feed, stranger.signBase64(feed));
                },
                UpdateError::Code::feedSignatureInvalid, false},
        Refusal{"AnArchiveSignedByAnotherKey",
                [](auto& test, auto& server, auto& signer, auto&) {
                    UpdateItem item = test.publishVersion("4", 4);
                    item.signature = TestSigningKey().sign("anything");
                    server.publishFeed(signer, {item});
                },
                UpdateError::Code::archiveSignatureInvalid, true},
        Refusal{"ATruncatedDownload",
                [](auto& test, auto& server, auto& signer, auto&) {
                    UpdateItem item = test.publishVersion("4", 4);
                    item.size += 100;
                    server.publishFeed(signer, {item});
                },
                UpdateError::Code::downloadSizeMismatch, true},
        Refusal{"AnOversizedDownload",
                [](auto& test, auto& server, auto& signer, auto&) {
                    UpdateItem item = test.publishVersion("4", 4);
                    item.size -= 100;
                    server.publishFeed(signer, {item});
                },
                UpdateError::Code::downloadSizeMismatch, true},
        Refusal{"AnHttpArchiveAddress",
                [](auto& test, auto& server, auto& signer, auto&) {
                    UpdateItem item = test.publishVersion("4", 4);
                    item.url.replace(0, 5, "http");
                    server.publishFeed(signer, {item});
                },
                UpdateError::Code::feedInvalid, false},
        Refusal{"ARedirectToHttp",
                [](auto& test, auto& server, auto& signer, auto&) {
                    UpdateItem item = test.publishVersion("4", 4);
                    server.https().on("GET", "/moved",
                                      HttpsFixture::redirect(302, "http://127.0.0.1:" +
                                                                      std::to_string(server.https().port()) +
                                                                      "/archives/update.tar.gz"));
                    item.url = server.https().origin() + "/moved";
                    server.publishFeed(signer, {item});
                },
                UpdateError::Code::insecureAddress, true},
        Refusal{"AnArchiveHoldingAParentFolderPath",
                [](auto&, auto& server, auto& signer, auto& program) {
                    const std::string bytes =
                        archiveOf(programItems("4", program.launchLog()), ArchiveItem::file("../Zelvornic/bin/x", "x"));
                    server.publishFeed(signer, {server.publishArchive(signer, "4", 4, bytes)});
                },
                UpdateError::Code::archiveUnsafe, false},
        Refusal{"AnArchiveHoldingAnAbsolutePath",
                [](auto&, auto& server, auto& signer, auto& program) {
                    const std::string bytes = archiveOf(
                        programItems("4", program.launchLog()),
                        ArchiveItem::file((program.location().folder / "share/version.txt").string(), "4\n"));
                    server.publishFeed(signer, {server.publishArchive(signer, "4", 4, bytes)});
                },
                UpdateError::Code::archiveUnsafe, false},
        Refusal{"AnArchiveHoldingALinkOutOfItsFolder",
                [](auto&, auto& server, auto& signer, auto& program) {
                    const std::string bytes = archiveOf(programItems("4", program.launchLog()),
                                                        ArchiveItem::symlink("lib", "../Zelvornic"));
                    server.publishFeed(signer, {server.publishArchive(signer, "4", 4, bytes)});
                },
                UpdateError::Code::archiveUnsafe, false},
        Refusal{"ADowngradeOrTheSameBuild",
                [](auto& test, auto& server, auto& signer, auto&) {
                    server.publishFeed(signer, {test.publishVersion("2", 2), test.publishVersion("3", 3)});
                },
                UpdateError::Code::noUpdateAvailable, false}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(SoftwareUpdaterTest, APostponedRelaunchWaitsUntilItIsResumed) {
    server.publishFeed(signer, {publishVersion("2", 2)});
    delegate.postpone = true;
    SoftwareUpdater& updates = updater(1);
    updates.checkForUpdates();
    ASSERT_TRUE(main.runUntil([&] { return delegate.saw("postpone?"); }));
    main.runUntilIdle();
    EXPECT_EQ(quitRequests, 0);

    delegate.resume();
    EXPECT_EQ(quitRequests, 1);
    updates.applicationWillTerminate();
    EXPECT_EQ(launchLogAfterRelaunch(), "started 2\n--relaunched\nhello world; rm -rf $(x)\n");
}

TEST_F(SoftwareUpdaterTest, AnAutomaticCheckOnlyFindsTheUpdateUnlessDownloadsAreAutomaticToo) {
    server.publishFeed(signer, {publishVersion("2", 2)});
    SoftwareUpdater& updates = updater(1);
    main.advance(59);
    EXPECT_TRUE(delegate.calls.empty());
    main.advance(1);
    ASSERT_TRUE(runUntilFinished());
    EXPECT_THAT(delegate.calls, ElementsAre("may check", "found 2", "finished"));

    delegate.calls.clear();
    updates.setAutomaticallyDownloadsUpdates(true);
    main.advance(24 * 3600);
    ASSERT_TRUE(runUntilFinished());
    EXPECT_THAT(delegate.calls, ElementsAre("may check", "found 2", "will download", "downloaded",
                                            "will install on quit", "finished"));
    EXPECT_TRUE(updates.hasDownloadedUpdate());
    EXPECT_EQ(quitRequests, 0);

    // Installed at the quit, without a relaunch.
    updates.applicationWillTerminate();
    EXPECT_EQ(program.installedVersion(), "2\n");
    EXPECT_FALSE(updates.relaunchedProcess().has_value());
}

TEST_F(SoftwareUpdaterTest, AnUpdateAProcessDidNotInstallIsInstalledAtTheNextOnesQuit) {
    server.publishFeed(signer, {publishVersion("2", 2)});
    updater(1).setAutomaticallyDownloadsUpdates(true);
    main.advance(60);
    ASSERT_TRUE(runUntilFinished());
    ASSERT_TRUE(updater_->hasDownloadedUpdate());
    updater_.reset(); // the process ends without its quit path

    delegate.calls.clear();
    SoftwareUpdater& next = updater(1);
    EXPECT_THAT(delegate.calls, ElementsAre("will install on quit"));
    EXPECT_TRUE(next.hasDownloadedUpdate());
    next.applicationWillTerminate();
    EXPECT_EQ(program.installedVersion(), "2\n");
    EXPECT_FALSE(fs::exists(program.parent() / ".Zelvornic.ready.json"));
}

TEST_F(SoftwareUpdaterTest, AStagedUpdateNoNewerThanTheRunningBuildIsRemoved) {
    server.publishFeed(signer, {publishVersion("2", 2)});
    updater(1).setAutomaticallyDownloadsUpdates(true);
    main.advance(60);
    ASSERT_TRUE(runUntilFinished());
    updater_.reset();

    delegate.calls.clear();
    const SoftwareUpdater& next = updater(2); // build 2 runs already
    EXPECT_THAT(delegate.calls, IsEmpty());
    EXPECT_FALSE(next.hasDownloadedUpdate());
    EXPECT_EQ(program.snapshot().size(), 6u); // only the install folder is left
}

TEST_F(SoftwareUpdaterTest, NoCheckRunsWhenTheApplicationSaysNo) {
    server.publishFeed(signer, {publishVersion("2", 2)});
    delegate.mayCheck = false;
    SoftwareUpdater& updates = updater(1);
    updates.checkForUpdates();
    main.runUntilIdle();
    EXPECT_THAT(delegate.calls, ElementsAre("may check"));
    EXPECT_TRUE(server.https().requests().empty());
}

TEST_F(SoftwareUpdaterTest, ACancelledDownloadIsReportedOnceAsCancelled) {
    const UpdateItem item = publishVersion("2", 2);
    const auto held = server.https().hold("GET", "/archives/update.tar.gz",
                                          HttpsFixture::text(200, makeArchive(programItems("2", program.launchLog()))));
    server.publishFeed(signer, {item});
    SoftwareUpdater& updates = updater(1);
    updates.checkForUpdates();
    ASSERT_TRUE(main.runUntil([&] { return delegate.saw("will download"); }));
    ASSERT_TRUE(held->waitArrived());
    updates.cancelDownload();
    ASSERT_TRUE(runUntilFinished());
    held->release();
    EXPECT_THAT(delegate.calls, ElementsAre("may check", "found 2", "will download", "download cancelled", "aborted",
                                            "finished"));
    EXPECT_EQ(delegate.aborts[0].code, static_cast<long>(UpdateError::Code::cancelled));
}

TEST_F(SoftwareUpdaterTest, AQuitDuringADownloadStopsTheCycleWithoutCallingItCancelled) {
    const UpdateItem item = publishVersion("2", 2);
    const auto held = server.https().hold("GET", "/archives/update.tar.gz",
                                          HttpsFixture::text(200, makeArchive(programItems("2", program.launchLog()))));
    server.publishFeed(signer, {item});
    const auto before = program.snapshot();
    SoftwareUpdater& updates = updater(1);
    updates.checkForUpdates();
    ASSERT_TRUE(main.runUntil([&] { return delegate.saw("will download"); }));
    ASSERT_TRUE(held->waitArrived());
    updates.applicationWillTerminate();
    ASSERT_TRUE(runUntilFinished());
    held->release();
    EXPECT_THAT(delegate.calls, ElementsAre("may check", "found 2", "will download", "aborted", "finished"));
    EXPECT_EQ(delegate.aborts[0].code, static_cast<long>(UpdateError::Code::stopped));
    EXPECT_EQ(program.snapshot(), before);
}

TEST_F(SoftwareUpdaterTest, ANewProgramThatCannotStartIsSwitchedBackAndTheOldOneRelaunched) {
    std::vector<ArchiveItem> items = programItems("2", program.launchLog());
    items[2] = ArchiveItem::file(InstallLocation::kProgramPath, std::string("\x7f" "ELF broken", 11), 0755);
    server.publishFeed(signer, {server.publishArchive(signer, "2", 2, makeArchive(items))});
    SoftwareUpdater& updates = updater(1);
    updates.checkForUpdates();
    ASSERT_TRUE(runUntilFinished());
    ASSERT_EQ(quitRequests, 1);

    updates.applicationWillTerminate();

    EXPECT_EQ(program.installedVersion(), "1\n");
    ASSERT_EQ(delegate.aborts.size(), 1u);
    EXPECT_EQ(delegate.aborts[0].code, static_cast<long>(UpdateError::Code::relaunchFailed));
    EXPECT_EQ(launchLogAfterRelaunch(), "started 1\n--relaunched\nhello world; rm -rf $(x)\n");
}

// How a new program behaves once started into.
struct TrialRun {
    const char* name;
    std::string afterStart; // shell lines after it logged its start
    bool launches;
};

void PrintTo(const TrialRun& value, std::ostream* out) { *out << value.name; }

class TrialRunTest : public SoftwareUpdaterTest, public ::testing::WithParamInterface<TrialRun> {};

TEST_P(TrialRunTest, ANewProgramCountsAsInstalledOnlyOnceItHasLaunched) {
    std::vector<ArchiveItem> items = programItems("2", program.launchLog());
    items[2].content += GetParam().afterStart;
    server.publishFeed(signer, {server.publishArchive(signer, "2", 2, makeArchive(items))});
    SoftwareUpdater::Options options;
    options.feedURL = server.feedURL();
    options.publicKey = signer.publicKeyBase64();
    options.installedBuild = 1;
    options.location = program.location();
    options.requestQuit = [this] { ++quitRequests; };
    options.trust = server.trust();
    options.relaunchConfirmationSeconds = 1;
    updater_ = std::make_unique<SoftwareUpdater>(main, defaults, options, delegate);
    updater_->start();
    updater_->checkForUpdates();
    ASSERT_TRUE(runUntilFinished());

    updater_->applicationWillTerminate();
    // Until it launched, the program it replaced is kept.
    EXPECT_TRUE(InstallLocation::isInstallFolder(program.location().previousFolder()));
    updater_->awaitRelaunchedProgram();

    if (GetParam().launches) {
        EXPECT_EQ(program.installedVersion(), "2\n");
        EXPECT_FALSE(fs::exists(program.location().previousFolder()));
        EXPECT_THAT(delegate.aborts, IsEmpty());
        return;
    }
    EXPECT_EQ(program.installedVersion(), "1\n");
    ASSERT_EQ(delegate.aborts.size(), 1u);
    EXPECT_EQ(delegate.aborts[0].code, static_cast<long>(UpdateError::Code::relaunchFailed));
    EXPECT_EQ(launchLogAfterRelaunch(), "started 2\nstarted 1\n");
}

INSTANTIATE_TEST_SUITE_P(
    Runs, TrialRunTest,
    ::testing::Values(
        TrialRun{"Launches", "printf 1 > \"/proc/self/fd/$ZELVORNIC_LAUNCH_CONFIRMATION_FD\"\nsleep 0.2\n", true},
        TrialRun{"ExitsAtOnce", "exit 1\n", false},
        TrialRun{"LacksALibrary", "exec /nonexistent/ld-linux.so.2 2>/dev/null\n", false},
        TrialRun{"Crashes", "kill -SEGV $$\n", false},
        // It runs on until the deadline and is ended there.
        TrialRun{"NeverGetsThere", "exec sleep 30\n", false}),
    [](const ::testing::TestParamInfo<TrialRun>& info) { return std::string(info.param.name); });

TEST_F(SoftwareUpdaterTest, AProgramStillOnTrialKeepsTheOneItReplaced) {
    fs::create_directories(program.location().previousFolder() / "bin");
    const LaunchConfirmation::Channel channel = LaunchConfirmation::open();
    ::setenv(LaunchConfirmation::kEnvironmentName, std::to_string(channel.writeEnd.get()).c_str(), 1);
    updater(1);
    EXPECT_TRUE(fs::exists(program.location().previousFolder()));
    LaunchConfirmation::confirmLaunched();
    EXPECT_EQ(std::getenv(LaunchConfirmation::kEnvironmentName), nullptr);
    char byte = 0;
    EXPECT_EQ(::read(channel.readEnd.get(), &byte, 1), 1);
    EXPECT_EQ(byte, '1');
}

TEST_F(SoftwareUpdaterTest, AnUnusableFeedAddressOrKeyMakesNoUpdater) {
    SoftwareUpdater::Options options;
    options.feedURL = "http://updates.example/feed.json";
    options.publicKey = signer.publicKeyBase64();
    EXPECT_THROW(SoftwareUpdater(main, defaults, options, delegate), std::invalid_argument);
    options.feedURL = server.feedURL();
    options.publicKey = "c2hvcnQ=";
    EXPECT_THROW(SoftwareUpdater(main, defaults, options, delegate), std::invalid_argument);
}

} // namespace
