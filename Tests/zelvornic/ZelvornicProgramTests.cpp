// The whole program on a private X display with a tray host: it starts with
// its tray item, records, saves a clip on the global shortcut, hands a later
// start's arguments to the running instance, and quits cleanly on SIGTERM.

#include "zelvornic/ProgramSession.hpp"

#include <gtest/gtest.h>

#include <csignal>

using namespace zelvor::testing;

namespace {

std::string probeCodec(const std::filesystem::path& movie, const std::vector<std::string>& environment) {
    const std::filesystem::path out = movie.parent_path() / "probe.txt";
    const int status = ChildProcess::run({"sh", "-c",
                                          "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name "
                                          "-of csv=p=0 \"$0\" > \"$1\"",
                                          movie.string(), out.string()},
                                         environment);
    if (status != 0) return {};
    std::ifstream file(out);
    std::string codec;
    file >> codec;
    std::filesystem::remove(out);
    return codec;
}

TEST(ZelvornicProgramTest, ItRecordsSavesAClipOnTheShortcutTakesALaterStartsArgumentsAndQuitsOnSigterm) {
    ProgramSession session;
    session.writeDefaults(R"({"recordingEnabled": true})");
    session.start();
    ASSERT_TRUE(session.waitForLog("Launched; the tray item is in the tray", kPatience)) << session.log();
    ASSERT_TRUE(session.waitForLog("event=first_frame", kPatience)) << session.log();
    // The recorder saves nothing until it holds a second of video, which a
    // busy machine may take longer to encode: pressed again until a clip is there.
    std::optional<std::filesystem::path> manifest;
    ASSERT_TRUE(ProgramSession::waitUntil(
        [&] {
            if (!session.sendKeys("ctrl+alt+super+f")) return false;
            manifest = ProgramSession::waitForFile(session.capturesRoot(), "manifest.json", 5);
            return manifest.has_value();
        },
        kPatience))
        << session.log();
    const std::filesystem::path clip = manifest->parent_path() / "clip.mp4";
    ASSERT_TRUE(std::filesystem::exists(clip));
    EXPECT_EQ(probeCodec(clip, session.environment()), "h264");

    EXPECT_EQ(session.startAgain({"zelvornic://connection/return"}), 0);
    EXPECT_TRUE(session.waitForLog("A later start handed over 1 arguments", kPatience)) << session.log();
    EXPECT_EQ(session.startAgain({}), 0) << "a reopen";
    EXPECT_TRUE(session.waitForLog("A later start handed over 0 arguments", kPatience));

    const std::size_t beforeQuit = session.log().size();
    session.signal(SIGTERM);
    EXPECT_EQ(session.waitForExit(kPatience), 0) << session.log();
    const std::string quit = session.log().substr(beforeQuit);
    EXPECT_NE(quit.find("event=shutdown"), std::string::npos) << session.log();
    EXPECT_NE(quit.find("reason=quit"), std::string::npos) << session.log();
    EXPECT_NE(quit.find("recorder-teardown"), std::string::npos) << session.log();
    EXPECT_NE(quit.find("Quitting"), std::string::npos) << session.log();
}

TEST(ZelvornicProgramTest, WithoutATrayHostTheMainWindowCarriesTheMenu) {
    ProgramSession::Options options;
    options.withTray = false;
    ProgramSession session(options);
    session.start();
    ASSERT_TRUE(session.waitForLog("no tray is available, the main window holds the menu", kPatience)) << session.log();
    EXPECT_TRUE(ProgramSession::waitUntil(
        [&] { return ChildProcess::run({"xdotool", "search", "--name", "^Zelvornic$"}, session.environment()) == 0; },
        kPatience));
    session.signal(SIGTERM);
    EXPECT_EQ(session.waitForExit(kPatience), 0) << session.log();
}

} // namespace
