#include "ZelvorApp/Updates/MacUpdater.hpp"

#include "Support/UpdateFixture.hpp"
#include "ZelvorPlatform/Async/ManualQueue.hpp"
#include "ZelvorPlatform/Base/BuildInfo.hpp"
#include "ZelvorPlatform/Updates/UpdateError.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/wait.h>

using namespace zelvor;
using namespace zelvor::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class MacUpdaterTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (updater && updater->controller()) {
            if (const auto child = updater->controller()->relaunchedProcess()) ::waitpid(*child, nullptr, 0);
        }
    }

    UpdateConfiguration configuration() const {
        UpdateConfiguration value;
        value.installFolder = program.location().folder;
        value.feedURL = server.feedURL();
        value.publicKey = signer.publicKeyBase64();
        return value;
    }

    MacUpdater& makeUpdater(std::optional<UpdateConfiguration> given = std::nullopt) {
        MacUpdater::Options options;
        options.configuration = given.value_or(configuration());
        options.makeController = [this](SoftwareUpdaterDelegate& delegate) {
            ++controllersMade;
            SoftwareUpdater::Options settings;
            settings.feedURL = server.feedURL();
            settings.publicKey = signer.publicKeyBase64();
            settings.installedBuild = 1;
            settings.location = program.location();
            settings.requestQuit = [this] { ++quitRequests; };
            settings.trust = server.trust();
            return std::make_unique<SoftwareUpdater>(main, defaults, std::move(settings), delegate);
        };
        updater = std::make_unique<MacUpdater>([this] { return canInstall; },
                                               [this](MacUpdateEvent event) { events.push_back(event); },
                                               std::move(options));
        return *updater;
    }

    // A check the user asked for, answered with "Install and Relaunch".
    void checkAndInstall(MacUpdater& updates) {
        updates.checkForUpdates();
        ASSERT_TRUE(main.runUntil([&] { return updates.message().value().has_value(); }));
        updates.answerMessage(0);
    }

    void publishVersion2() {
        server.publishFeed(signer, {server.publishArchive(signer, "2", 2,
                                                          makeArchive(programItems("2", program.launchLog())))});
    }

    ManualQueue main;
    TemporaryDirectory settings;
    UserDefaults defaults{settings / "defaults.json"};
    TestSigningKey signer;
    UpdateServer server;
    InstalledProgram program{"1"};
    bool canInstall = true;
    std::vector<MacUpdateEvent> events;
    int quitRequests = 0;
    int controllersMade = 0;
    std::unique_ptr<MacUpdater> updater;
};

// --- configuration

struct ConfigurationCase {
    const char* name;
    std::function<void(UpdateConfiguration&)> change;
};

void PrintTo(const ConfigurationCase& value, std::ostream* out) { *out << value.name; }

class UpdateConfigurationTest : public MacUpdaterTest, public ::testing::WithParamInterface<ConfigurationCase> {};

TEST_F(MacUpdaterTest, ACompleteConfigurationStartsTheUpdaterOnce) {
    EXPECT_TRUE(MacUpdater::hasConfiguration(configuration()));
    MacUpdater& updates = makeUpdater();
    EXPECT_FALSE(updates.isConfigured().value());
    updates.start();
    updates.start();
    EXPECT_EQ(controllersMade, 1);
    EXPECT_TRUE(updates.isConfigured().value());
    EXPECT_TRUE(updates.canCheck().value());
}

TEST_P(UpdateConfigurationTest, LeavesUpdatesOffSilently) {
    UpdateConfiguration incomplete = configuration();
    GetParam().change(incomplete);
    EXPECT_FALSE(MacUpdater::hasConfiguration(incomplete));
    MacUpdater& updates = makeUpdater(incomplete);
    updates.start();
    updates.checkForUpdates();
    main.runUntilIdle();
    EXPECT_EQ(controllersMade, 0);
    EXPECT_EQ(updates.controller(), nullptr);
    EXPECT_FALSE(updates.isConfigured().value());
    EXPECT_FALSE(updates.canCheck().value());
    EXPECT_FALSE(updates.automaticallyUpdates());
    EXPECT_THAT(events, IsEmpty());
    EXPECT_TRUE(server.https().requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, UpdateConfigurationTest,
    ::testing::Values(
        ConfigurationCase{"AProgramNotRunFromAnInstallFolder", [](auto& c) { c.installFolder.reset(); }},
        ConfigurationCase{"AnHttpFeed", [](auto& c) { c.feedURL = "http://updates.example/feed.json"; }},
        ConfigurationCase{"AnUpperCaseScheme", [](auto& c) { c.feedURL = "HTTPS://updates.example/feed.json"; }},
        ConfigurationCase{"AFeedWithoutHost", [](auto& c) { c.feedURL = "https:///feed.json"; }},
        ConfigurationCase{"AFeedWithAUser", [](auto& c) { c.feedURL = "https://me@updates.example/feed.json"; }},
        ConfigurationCase{"AFeedWithAPassword",
                          [](auto& c) { c.feedURL = "https://me:secret@updates.example/feed.json"; }},
        ConfigurationCase{"AFeedWithAQuery", [](auto& c) { c.feedURL = "https://updates.example/feed.json?x=1"; }},
        ConfigurationCase{"AFeedWithAFragment", [](auto& c) { c.feedURL = "https://updates.example/feed.json#top"; }},
        ConfigurationCase{"NoFeed", [](auto& c) { c.feedURL.clear(); }},
        ConfigurationCase{"AKeyOf31Bytes", [](auto& c) { c.publicKey = encodeBase64(std::string(31, 'k')); }},
        ConfigurationCase{"AKeyOf33Bytes", [](auto& c) { c.publicKey = encodeBase64(std::string(33, 'k')); }},
        ConfigurationCase{"AKeyThatIsNotBase64", [](auto& c) { c.publicKey = "not a key at all"; }},
        ConfigurationCase{"NoKey", [](auto& c) { c.publicKey.clear(); }},
        ConfigurationCase{"VerificationBeforeExtractionOff", [](auto& c) { c.verifiesBeforeExtraction = false; }},
        ConfigurationCase{"SignedFeedOff", [](auto& c) { c.requiresSignedFeed = false; }}),
    [](const ::testing::TestParamInfo<ConfigurationCase>& info) { return std::string(info.param.name); });

// --- events of real cycles

TEST_F(MacUpdaterTest, AUserCheckOffersTheUpdateAndDownloadsItOnlyOnceTheUserInstallsIt) {
    publishVersion2();
    MacUpdater& updates = makeUpdater();
    updates.start();
    updates.checkForUpdates();
    ASSERT_TRUE(main.runUntil([&] { return updates.message().value().has_value(); }));
    main.runUntilIdle();
    EXPECT_EQ(updates.message().value(), UpdateMessage::available("2", build::kShortVersion));
    EXPECT_EQ(updates.message().value()->buttons, (std::vector<std::string>{"Install and Relaunch", "Later"}));
    EXPECT_THAT(events, ElementsAre(MacUpdateEvent::checkStarted, MacUpdateEvent::updateFound));
    EXPECT_FALSE(updates.controller()->hasDownloadedUpdate()) << "nothing downloaded before the user agreed";
    EXPECT_EQ(quitRequests, 0);
    EXPECT_EQ(updates.availableVersion().value(), "2");

    updates.answerMessage(0); // Install and Relaunch
    EXPECT_EQ(updates.message().value(), std::nullopt);
    ASSERT_TRUE(main.runUntil([&] { return quitRequests > 0; }));
    EXPECT_THAT(events, ElementsAre(MacUpdateEvent::checkStarted, MacUpdateEvent::updateFound,
                                    MacUpdateEvent::checkStarted, MacUpdateEvent::updateFound,
                                    MacUpdateEvent::downloadStarted, MacUpdateEvent::downloaded,
                                    MacUpdateEvent::scheduled));
    EXPECT_TRUE(updates.isRelaunching().value());
    EXPECT_FALSE(updates.installationDeferred().value());
    EXPECT_EQ(updates.availableVersion().value(), std::nullopt);

    updates.applicationWillTerminate();
    EXPECT_EQ(events.back(), MacUpdateEvent::installing);
    EXPECT_EQ(program.installedVersion(), "2\n");
}

TEST_F(MacUpdaterTest, LaterLeavesTheFoundUpdateUndownloadedAndOfferedAgain) {
    publishVersion2();
    MacUpdater& updates = makeUpdater();
    updates.start();
    updates.checkForUpdates();
    ASSERT_TRUE(main.runUntil([&] { return updates.message().value().has_value(); }));
    updates.answerMessage(1); // Later
    main.runUntilIdle();
    EXPECT_EQ(updates.message().value(), std::nullopt);
    EXPECT_EQ(updates.availableVersion().value(), "2");
    EXPECT_FALSE(updates.controller()->hasDownloadedUpdate());
    EXPECT_EQ(quitRequests, 0);
    updates.offerAvailableUpdate();
    EXPECT_EQ(updates.message().value(), UpdateMessage::available("2", build::kShortVersion));
}

TEST_F(MacUpdaterTest, ACheckWithoutANewerBuildReportsNoUpdate) {
    server.publishFeed(signer, {});
    MacUpdater& updates = makeUpdater();
    updates.start();
    updates.checkForUpdates();
    ASSERT_TRUE(main.runUntil([&] { return events.size() == 2; }));
    main.runUntilIdle();
    EXPECT_THAT(events, ElementsAre(MacUpdateEvent::checkStarted, MacUpdateEvent::noUpdate));
    EXPECT_TRUE(updates.canCheck().value());
    ASSERT_TRUE(updates.message().value());
    EXPECT_EQ(updates.message().value()->title, "You’re up to date");
    EXPECT_EQ(updates.message().value()->text, std::string("Zelvornic ") + build::kShortVersion + " is the newest version.");
    updates.answerMessage(0);
    EXPECT_EQ(updates.message().value(), std::nullopt);
}

TEST_F(MacUpdaterTest, AFailedCheckSaysWhy) {
    // No feed published: the server answers 404.
    MacUpdater& updates = makeUpdater();
    updates.start();
    updates.checkForUpdates();
    ASSERT_TRUE(main.runUntil([&] { return updates.message().value().has_value(); }));
    EXPECT_EQ(updates.message().value()->kind, UpdateMessage::Kind::failed);
    EXPECT_EQ(updates.message().value()->title, "Couldn’t check for updates");
    EXPECT_EQ(updates.message().value()->text,
              "The update information could not be loaded. Check your connection and try again.");
    EXPECT_EQ(updates.availableVersion().value(), std::nullopt);
}

TEST_F(MacUpdaterTest, AnAutomaticCheckWithoutDownloadsOffersTheUpdateToTheMenusButShowsNothing) {
    publishVersion2();
    MacUpdater& updates = makeUpdater();
    updates.start();
    main.advance(60); // the first automatic check
    ASSERT_TRUE(main.runUntil([&] { return updates.availableVersion().value().has_value(); }));
    main.runUntilIdle();
    EXPECT_EQ(updates.availableVersion().value(), "2");
    EXPECT_EQ(updates.message().value(), std::nullopt);
    EXPECT_FALSE(updates.controller()->hasDownloadedUpdate());
}

TEST_F(MacUpdaterTest, ARelaunchWhileAClipIsSavedWaitsUntilTheApplicationIsFree) {
    publishVersion2();
    MacUpdater& updates = makeUpdater();
    updates.start();
    canInstall = false; // a clip is being saved
    checkAndInstall(updates);
    ASSERT_TRUE(main.runUntil([&] { return updates.installationDeferred().value(); }));
    main.runUntilIdle();
    EXPECT_EQ(quitRequests, 0);
    EXPECT_TRUE(updates.installationGate().isWaiting);

    updates.installNow(); // still busy
    EXPECT_EQ(quitRequests, 0);
    EXPECT_TRUE(updates.installationDeferred().value());

    canInstall = true; // the clip is saved
    updates.installNow();
    EXPECT_EQ(quitRequests, 1);
    EXPECT_TRUE(updates.isRelaunching().value());
    EXPECT_FALSE(updates.installationDeferred().value());
    updates.installNow();
    EXPECT_EQ(quitRequests, 1);
}

TEST_F(MacUpdaterTest, AQuitRefusedWhileRelaunchingKeepsThePostponedRelaunchWaiting) {
    publishVersion2();
    MacUpdater& updates = makeUpdater();
    updates.start();
    checkAndInstall(updates);
    ASSERT_TRUE(main.runUntil([&] { return quitRequests == 1; }));
    // The quit decision finds an upload running now.
    canInstall = false;
    updates.deferRelaunchWhileBusy();
    EXPECT_TRUE(updates.installationGate().isWaiting);
    EXPECT_TRUE(updates.installationDeferred().value());

    canInstall = true;
    updates.installNow();
    EXPECT_EQ(quitRequests, 2);
}

TEST_F(MacUpdaterTest, ARefusedRelaunchWithoutAPostponedBlockStillInstallsTheUpdate) {
    publishVersion2();
    defaults.set(SoftwareUpdater::kAutomaticDownloadsKey, true);
    MacUpdater& updates = makeUpdater();
    updates.start();
    main.advance(60); // the automatic check downloads the update for the next quit
    ASSERT_TRUE(main.runUntil([&] { return updates.controller()->hasDownloadedUpdate(); }));
    main.runUntilIdle();
    EXPECT_EQ(events.back(), MacUpdateEvent::scheduled);

    // The updater relaunches without asking to postpone; the quit finds the application busy.
    updates.updaterWillRelaunchApplication();
    canInstall = false;
    updates.deferRelaunchWhileBusy();
    EXPECT_TRUE(updates.installationDeferred().value()); // "Restart to Update" is offered
    EXPECT_TRUE(updates.installationGate().isWaiting);

    canInstall = true;
    updates.installNow();
    EXPECT_EQ(quitRequests, 1);
    updates.applicationWillTerminate();
    EXPECT_EQ(program.installedVersion(), "2\n");
}

// --- callbacks scripted one by one

struct CycleScript {
    const char* name;
    std::function<void(MacUpdater&)> run;
    std::vector<MacUpdateEvent> expected;
};

void PrintTo(const CycleScript& value, std::ostream* out) { *out << value.name; }

class MacUpdaterCycleTest : public MacUpdaterTest, public ::testing::WithParamInterface<CycleScript> {};

TEST_P(MacUpdaterCycleTest, ReportsTheseEvents) {
    MacUpdater& updates = makeUpdater();
    GetParam().run(updates);
    EXPECT_EQ(events, GetParam().expected);
    // Every cycle ends with the gate and the flags cleared.
    updates.updaterDidFinishUpdateCycle();
    EXPECT_FALSE(updates.isRelaunching().value());
    EXPECT_FALSE(updates.installationDeferred().value());
    EXPECT_FALSE(updates.installationGate().pending);
}

ErrorInfo updaterError(UpdateError::Code code) { return UpdateError(code).info(); }
const UpdateItem kItem{"2", 2, "https://u.example/a", 1, std::string(64, 's')};

INSTANTIATE_TEST_SUITE_P(
    Cycles, MacUpdaterCycleTest,
    ::testing::Values(
        CycleScript{"NoUpdateAfterACheck",
                    [](MacUpdater& u) {
                        u.updaterMayCheckForUpdates();
                        u.updaterDidAbortWithError(updaterError(UpdateError::Code::noUpdateAvailable));
                    },
                    {MacUpdateEvent::checkStarted, MacUpdateEvent::noUpdate}},
        CycleScript{"ADownloadFailureIsNotAlsoAFailure",
                    [](MacUpdater& u) {
                        u.updaterWillDownloadUpdate(kItem);
                        u.updaterDidFailToDownloadUpdate(kItem, updaterError(UpdateError::Code::downloadFailed));
                        u.updaterDidFailToDownloadUpdate(kItem, updaterError(UpdateError::Code::downloadFailed));
                        u.updaterDidAbortWithError(updaterError(UpdateError::Code::archiveUnreadable));
                    },
                    {MacUpdateEvent::downloadStarted, MacUpdateEvent::downloadFailed}},
        CycleScript{"ACancelledDownloadIsReportedOnce",
                    [](MacUpdater& u) {
                        u.updaterWillDownloadUpdate(kItem);
                        u.updaterUserDidCancelDownload();
                        u.updaterDidFailToDownloadUpdate(kItem, updaterError(UpdateError::Code::downloadFailed));
                        u.updaterDidAbortWithError(updaterError(UpdateError::Code::cancelled));
                    },
                    {MacUpdateEvent::downloadStarted, MacUpdateEvent::downloadCancelled}},
        CycleScript{"AFailureOutsideTheUpdaterDomain",
                    [](MacUpdater& u) {
                        u.updaterMayCheckForUpdates();
                        u.updaterDidAbortWithError(ErrorInfo{kPosixErrorDomain, 28, "No space left on device"});
                    },
                    {MacUpdateEvent::checkStarted, MacUpdateEvent::failed}},
        CycleScript{"AStoppedCycleIsNoFailure",
                    [](MacUpdater& u) {
                        u.updaterMayCheckForUpdates();
                        u.updaterDidAbortWithError(updaterError(UpdateError::Code::stopped));
                    },
                    {MacUpdateEvent::checkStarted}},
        CycleScript{"AFailureAfterANewCheckCountsAgain",
                    [](MacUpdater& u) {
                        u.updaterWillDownloadUpdate(kItem);
                        u.updaterDidFailToDownloadUpdate(kItem, updaterError(UpdateError::Code::downloadFailed));
                        u.updaterDidFinishUpdateCycle();
                        u.updaterMayCheckForUpdates();
                        u.updaterDidAbortWithError(updaterError(UpdateError::Code::feedInvalid));
                    },
                    {MacUpdateEvent::downloadStarted, MacUpdateEvent::downloadFailed, MacUpdateEvent::checkStarted,
                     MacUpdateEvent::failed}},
        CycleScript{"ScheduledThenInstalling",
                    [](MacUpdater& u) {
                        EXPECT_FALSE(u.updaterWillInstallUpdateOnQuit(kItem, [] {}));
                        u.updaterWillInstallUpdate(kItem);
                    },
                    {MacUpdateEvent::scheduled, MacUpdateEvent::installing}},
        CycleScript{"ARelaunchThatFails",
                    [](MacUpdater& u) {
                        u.updaterWillRelaunchApplication();
                        EXPECT_TRUE(u.isRelaunching().value());
                        u.updaterDidAbortWithError(updaterError(UpdateError::Code::relaunchFailed));
                    },
                    {MacUpdateEvent::failed}}),
    [](const ::testing::TestParamInfo<CycleScript>& info) { return std::string(info.param.name); });

TEST_F(MacUpdaterTest, ThePostponeAnswerFollowsWhetherTheApplicationCanInstall) {
    MacUpdater& updates = makeUpdater();
    int resumed = 0;
    canInstall = true;
    EXPECT_FALSE(updates.updaterShouldPostponeRelaunch(kItem, [&] { ++resumed; }));
    EXPECT_FALSE(updates.installationDeferred().value());
    EXPECT_TRUE(updates.installationGate().pending); // kept until the cycle ends

    canInstall = false;
    EXPECT_TRUE(updates.updaterShouldPostponeRelaunch(kItem, [&] { resumed += 10; }));
    EXPECT_TRUE(updates.installationDeferred().value());
    canInstall = true;
    updates.installNow();
    EXPECT_EQ(resumed, 10); // the newest block, once
    updates.updaterDidFinishUpdateCycle();
    updates.installNow();
    EXPECT_EQ(resumed, 10);
}

TEST_F(MacUpdaterTest, AutomaticUpdatesMeanAutomaticChecksAndDownloads) {
    MacUpdater& updates = makeUpdater();
    updates.setAutomaticallyUpdates(true); // no updater yet: nothing
    EXPECT_FALSE(defaults.contains(SoftwareUpdater::kAutomaticDownloadsKey));
    updates.start();
    EXPECT_FALSE(updates.automaticallyUpdates()); // checks by default, downloads only when asked
    const std::uint64_t before = updates.changed().value();

    updates.setAutomaticallyUpdates(true);
    EXPECT_TRUE(updates.automaticallyUpdates());
    EXPECT_EQ(defaults.boolean(SoftwareUpdater::kAutomaticChecksKey), true);
    EXPECT_EQ(defaults.boolean(SoftwareUpdater::kAutomaticDownloadsKey), true);
    EXPECT_GT(updates.changed().value(), before);

    updates.setAutomaticallyUpdates(false);
    EXPECT_FALSE(updates.automaticallyUpdates());
    EXPECT_EQ(defaults.boolean(SoftwareUpdater::kAutomaticChecksKey), false);
}

} // namespace
