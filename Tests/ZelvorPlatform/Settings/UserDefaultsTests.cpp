/*
 * Checks a settings store that keeps typed values in one JSON file, reads them back by type, and
 * holds on to new values in memory when the file cannot be written. The tests place damaged files,
 * links or obstacles at the store's path, open a store there, and look at the values, the files
 * and the log. Opening another store on the same path stands for a new run of the program, as it
 * has only the file to go by.
 */
#include "ZelvorPlatform/Settings/UserDefaults.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/TemporaryTree.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace zelvor;
using std::nullopt;

namespace {

std::shared_ptr<MemoryLogSink> quietSink() { return std::make_shared<MemoryLogSink>(); }

class UserDefaultsTest : public ::testing::Test {
protected:
    // The fixture creates neither folder in this path, so a test that places nothing there also
    // checks that the first write creates them.
    std::filesystem::path file() const { return tree.root() / "config" / "Zelvornic" / "defaults.json"; }
    UserDefaults open() const { return UserDefaults(file(), Logger(sink, "defaults")); }

    test::TemporaryTree tree;
    // Shared by every store a test opens, so messages add up across them.
    std::shared_ptr<MemoryLogSink> sink = quietSink();
};

TEST_F(UserDefaultsTest, EveryTypeSurvivesANewStore) {
    {
        UserDefaults defaults(file(), Logger(sink, "defaults"));
        EXPECT_TRUE(defaults.set("recordingEnabled", true));
        EXPECT_TRUE(defaults.set("clipLength", 60.0));
        EXPECT_TRUE(defaults.set("launchCount", std::int64_t{-3}));
        // A string literal converts to bool more readily than to std::string, so reading "local"
        // back also shows that the text was not stored as true.
        EXPECT_TRUE(defaults.set("processingMode", "local"));
        EXPECT_TRUE(defaults.setObject("captureShortcut.v1", Json{{"v", 1}}));
    }
    // The first store is gone by now, so these values can come only from the file.
    UserDefaults reread(file(), Logger(sink, "defaults"));
    EXPECT_EQ(reread.boolean("recordingEnabled"), true);
    EXPECT_EQ(reread.number("clipLength"), 60.0);
    EXPECT_EQ(reread.integer("launchCount"), -3);
    EXPECT_EQ(reread.string("processingMode"), "local");
    EXPECT_EQ(reread.object("captureShortcut.v1"), (Json{{"v", 1}}));
    EXPECT_EQ(reread.boolean("missing"), nullopt);
}

TEST_F(UserDefaultsTest, TheFileIsPrivateAndItsFolderOursAlone) {
    UserDefaults defaults(file(), Logger(sink, "defaults"));
    ASSERT_TRUE(defaults.set("clipLength", 30.0));
    // The mask drops the file type and keeps the permission and special bits, so a stray setgid or
    // sticky bit fails too.
    EXPECT_EQ(statNoFollow(file()).st_mode & 07777, 0600u);
    EXPECT_EQ(statNoFollow(file().parent_path()).st_mode & 07777, 0700u);
    EXPECT_TRUE(decodeJson(readRegularFileNoFollow(file())).is_object());
}

TEST_F(UserDefaultsTest, AValueOfAnotherTypeReadsAsAbsent) {
    // No value is converted from text: "60" is no number and a string holding JSON is no object.
    // Numbers convert one way only: 7 also reads as 7.0, but 3.0 is not an integer. The huge value
    // is the largest unsigned 64-bit number, beyond the signed range, and must read as absent
    // rather than wrap to -1.
    tree.write("config/Zelvornic/defaults.json", R"({
        "flag": "true", "number": "60", "integer": 3.5, "wholeFraction": 3.0, "text": 7,
        "record": "{\"v\":1}", "huge": 18446744073709551615, "nothing": null, "list": [true]
    })");
    UserDefaults defaults = open();
    EXPECT_EQ(defaults.boolean("flag"), nullopt);
    EXPECT_EQ(defaults.number("number"), nullopt);
    EXPECT_EQ(defaults.integer("integer"), nullopt);
    EXPECT_EQ(defaults.integer("wholeFraction"), nullopt);
    EXPECT_EQ(defaults.number("wholeFraction"), 3.0);
    EXPECT_EQ(defaults.string("text"), nullopt);
    EXPECT_EQ(defaults.object("record"), nullopt);
    EXPECT_EQ(defaults.integer("huge"), nullopt);
    EXPECT_EQ(defaults.boolean("nothing"), nullopt);
    EXPECT_EQ(defaults.boolean("list"), nullopt);
    EXPECT_EQ(defaults.number("text"), 7.0);
}

TEST_F(UserDefaultsTest, AnUnreadableFileReadsAsEmptyAndIsKeptAsideBeforeTheNextChangeReplacesIt) {
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"damaged JSON", "{\"clipLength\": 60,"},
        {"an array instead of an object", "[1, 2]"},
        {"a bare string", "\"clipLength\""},
        {"a conflict marker", "<<<<<<< HEAD\n{\"clipLength\": 60}\n=======\n{\"clipLength\": 30}\n>>>>>>> other\n"},
        {"larger than the cap", "{\"pad\": \"" + std::string(UserDefaults::kMaximumFileBytes, 'x') + "\"}"},
    };
    // The last case is well-formed JSON, 11 bytes over the cap (9 before the padding and 2 after),
    // so its size alone makes it count as damaged.
    const auto copy = file().parent_path() / "defaults.json.damaged";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy already kept is not replaced, so one left from the previous case would make the
        // comparison below fail.
        std::filesystem::remove(copy);
        tree.write("config/Zelvornic/defaults.json", c.text);
        UserDefaults defaults = open();
        EXPECT_EQ(defaults.damagedCopy(), copy);
        EXPECT_FALSE(defaults.contains("clipLength"));
        EXPECT_FALSE(defaults.contains("pad"));
        ASSERT_TRUE(defaults.set("recordingEnabled", false));
        // The new file holds the new value alone; nothing is salvaged from the damaged text, even
        // where a clipLength can be made out in it.
        EXPECT_EQ(decodeJson(readRegularFileNoFollow(file())), (Json{{"recordingEnabled", false}}));
        EXPECT_EQ(readRegularFileNoFollow(copy), c.text);
        ASSERT_TRUE(defaults.set("clipLength", 30.0)); // kept once, not again
        EXPECT_EQ(readRegularFileNoFollow(copy), c.text);
    }
    // One log message must give the full path of the copy, so that the user can find it.
    bool named = false;
    for (const auto& message : sink->messages("defaults")) named = named || message.find(copy.string()) != std::string::npos;
    EXPECT_TRUE(named);
}

TEST_F(UserDefaultsTest, ALaterDamageNeverReplacesTheDamagedCopyKeptFirst) {
    const auto copy = file().parent_path() / "defaults.json.damaged";
    tree.write("config/Zelvornic/defaults.json", "first damage");
    // This temporary store meets the first damage and sets it aside. The one opened below finds
    // that copy in place, and its write must still succeed.
    ASSERT_TRUE(open().set("clipLength", 30.0));
    tree.write("config/Zelvornic/defaults.json", "second damage");
    UserDefaults defaults = open();
    ASSERT_TRUE(defaults.set("clipLength", 60.0));
    EXPECT_EQ(readRegularFileNoFollow(copy), "first damage");
    EXPECT_EQ(open().number("clipLength"), 60.0);
}

TEST_F(UserDefaultsTest, AMissingFileIsNoDamage) {
    ASSERT_TRUE(open().set("clipLength", 30.0));
    // Looks at the path without following links, so even a dangling link there would count as
    // something left behind.
    EXPECT_EQ(itemTypeNoFollow(file().parent_path() / "defaults.json.damaged"), ItemType::missing);
}

TEST_F(UserDefaultsTest, ALinkToARegularFileOfOursIsReadAndWrittenThrough) {
    const auto elsewhere = tree.write("dotfiles/zelvornic.json", R"({"clipLength": 60})");
    tree.directory("config/Zelvornic");
    tree.link("config/Zelvornic/defaults.json", elsewhere);
    UserDefaults defaults = open();
    EXPECT_EQ(defaults.number("clipLength"), 60.0);
    ASSERT_TRUE(defaults.set("recordingEnabled", true));
    // Replacing the file at the link's own path would turn the link into a regular file and leave
    // the real one stale. The link must stay, and the new value must join the old one in its
    // target.
    EXPECT_EQ(itemTypeNoFollow(file()), ItemType::symbolicLink);
    EXPECT_EQ(decodeJson(readRegularFileNoFollow(elsewhere)), (Json{{"clipLength", 60}, {"recordingEnabled", true}}));
}

TEST_F(UserDefaultsTest, AnyOtherLinkIsLeftAloneAndTheValuesHoldForTheRun) {
    const auto folder = tree.directory("dotfiles/folder");
    const auto owned = tree.write("dotfiles/theirs.json", R"({"clipLength": 60})");
    // Giving a file to another user takes root's rights, so the test stops here without them; a
    // group of -1 leaves the group as it is. Root could read the file regardless, so the refusal
    // has to rest on its owner.
    ASSERT_EQ(::chown(owned.c_str(), ::getuid() + 1, static_cast<gid_t>(-1)), 0);
    struct Case {
        const char* name;
        std::filesystem::path target;
    } cases[] = {{"to nothing", tree.root() / "dotfiles" / "missing.json"},
                 {"to a folder", folder},
                 {"to another user's file", owned}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all deletes the link itself and not what it points to, so the targets survive
        // from case to case.
        std::filesystem::remove_all(file().parent_path());
        tree.directory("config/Zelvornic");
        tree.link("config/Zelvornic/defaults.json", c.target);
        // Counted before opening, because the sink still holds the earlier cases' messages;
        // opening must add at least one.
        const std::size_t logged = sink->messages("defaults").size();
        UserDefaults defaults = open();
        EXPECT_FALSE(defaults.contains("clipLength"));
        EXPECT_GT(sink->messages("defaults").size(), logged);
        // false says that the value did not reach the disk, yet the same store goes on returning
        // it.
        EXPECT_FALSE(defaults.set("clipLength", 30.0));
        EXPECT_EQ(defaults.number("clipLength"), 30.0);
        EXPECT_EQ(itemTypeNoFollow(file()), ItemType::symbolicLink);
        EXPECT_EQ(std::filesystem::read_symlink(file()), c.target);
    }
    EXPECT_EQ(decodeJson(readRegularFileNoFollow(owned)), (Json{{"clipLength", 60}}));
}

TEST_F(UserDefaultsTest, RemovingForgetsTheValueOnDisk) {
    {
        UserDefaults defaults = open();
        ASSERT_TRUE(defaults.set("selectedCaptureID", "abc"));
        ASSERT_TRUE(defaults.remove("selectedCaptureID"));
        // Removing a key that was never set counts as success.
        EXPECT_TRUE(defaults.remove("neverSet"));
    }
    EXPECT_FALSE(open().contains("selectedCaptureID"));
}

TEST_F(UserDefaultsTest, AFailedWriteKeepsTheValueForThisRunAndSaysSo) {
    // A regular file where the folder belongs makes the write fail even for root, whom permission
    // bits would not stop.
    tree.write("config/Zelvornic", "a file where the folder should be");
    UserDefaults defaults = open();
    EXPECT_FALSE(defaults.set("clipLength", 60.0));
    EXPECT_EQ(defaults.number("clipLength"), 60.0);
    EXPECT_FALSE(sink->messages("defaults").empty());
}

TEST_F(UserDefaultsTest, NonFiniteNumbersAreRefusedBeforeAnythingChanges) {
    UserDefaults defaults = open();
    EXPECT_THROW(defaults.set("clipLength", std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
    // The infinity sits inside the object, so the values within it must be checked too, not just
    // the outer type.
    EXPECT_THROW(defaults.setObject("record", Json{{"x", std::numeric_limits<double>::infinity()}}), JsonError);
    EXPECT_THROW(defaults.setObject("record", Json::array()), std::invalid_argument);
    // The refused values must not stay in memory either, unlike those of a failed write.
    EXPECT_FALSE(defaults.contains("clipLength"));
    EXPECT_FALSE(defaults.contains("record"));
}

TEST(UserDefaultsLocation, FollowsAnAbsoluteConfigHomeOnly) {
    ::setenv("XDG_CONFIG_HOME", "/srv/settings", 1);
    EXPECT_EQ(UserDefaults::standardLocation(), "/srv/settings/Zelvornic/defaults.json");
    ::setenv("XDG_CONFIG_HOME", "relative/settings", 1);
    ::setenv("HOME", "/home/someone", 1);
    // A relative XDG_CONFIG_HOME is ignored as if it were unset, and the path falls back to
    // .config under HOME.
    EXPECT_EQ(UserDefaults::standardLocation(), "/home/someone/.config/Zelvornic/defaults.json");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(UserDefaults::standardLocation(), "/home/someone/.config/Zelvornic/defaults.json");
}

} // namespace
