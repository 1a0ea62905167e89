/*
 * Installs, inspects and removes autostart entries in a temporary tree, then reads the files back
 * with GLib and desktop-file-validate instead of trusting the class's own view. The fixture builds
 * an AutostartEntry for the same path on each call, so a new object reports whatever is on disk at
 * that moment. The parameterized suite sends awkward program paths through the same write and
 * read, and the last tests put foreign files or a link where the entry belongs.
 */
#include "ZelvorPlatform/Desktop/AutostartEntry.hpp"
#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/TemporaryTree.hpp"
#include "Support/CaseNames.hpp"
#include "Support/ChildProcess.hpp"

#include <glib.h>
#include <gtest/gtest.h>

using namespace zelvor;

namespace {

// The program an entry's Exec line starts, read back the way a session reads it.
std::string execProgram(const std::filesystem::path& entry) {
    // Undoes the layers of escaping in turn: the key file's own when the string is fetched, then
    // the shell-like quoting, then the doubled percent signs.
    GKeyFile* file = g_key_file_new();
    EXPECT_TRUE(g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr));
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    g_key_file_unref(file);
    gchar** argv = nullptr;
    EXPECT_TRUE(g_shell_parse_argv(exec, nullptr, &argv, nullptr)) << exec;
    g_free(exec);
    // A failed parse leaves argv null, which gives an empty name here and a failed expectation
    // below.
    std::string program = argv && argv[0] ? argv[0] : "";
    // "%%" is the field code of a percent sign.
    for (auto at = program.find("%%"); at != std::string::npos; at = program.find("%%", at + 1)) program.erase(at, 1);
    EXPECT_TRUE(argv && argv[1] == nullptr) << "more than one argument";
    g_strfreev(argv);
    return program;
}

// Relies on the desktop-file-validate program, which exits with 0 for a valid entry.
bool validates(const std::filesystem::path& entry) {
    return zelvor::testing::ChildProcess::run({"desktop-file-validate", entry.string()}) == 0;
}

class AutostartEntryTest : public ::testing::Test {
protected:
    AutostartEntry entry(const std::string& program = "/usr/bin/zelvornic") const {
        return AutostartEntry({tree.root() / "autostart", "zelvornic.desktop", program});
    }
    test::TemporaryTree tree;
};

TEST_F(AutostartEntryTest, InstallingWritesAValidEnabledEntryAndRemovingTakesItAway) {
    const auto item = entry();
    EXPECT_EQ(item.state(), AutostartEntry::State::absent);
    item.install();
    EXPECT_EQ(item.state(), AutostartEntry::State::enabled);
    EXPECT_TRUE(validates(item.path()));
    EXPECT_EQ(execProgram(item.path()), "/usr/bin/zelvornic");
    // The mask keeps the set-id and sticky bits as well, so the file must be readable and writable
    // by its owner and nothing more.
    EXPECT_EQ(statNoFollow(item.path()).st_mode & 07777, 0600u);
    // Installing over an existing entry is allowed, just as removing an absent one is below.
    item.install();
    EXPECT_EQ(item.state(), AutostartEntry::State::enabled);
    item.remove();
    EXPECT_EQ(item.state(), AutostartEntry::State::absent);
    EXPECT_NO_THROW(item.remove());
}

TEST_F(AutostartEntryTest, WithoutAProgramTheEntryStartsThisExecutable) {
    const AutostartEntry item({tree.root() / "autostart", "zelvornic.desktop", {}});
    item.install();
    // The link names the running executable, which here is the test program itself.
    EXPECT_EQ(execProgram(item.path()), std::filesystem::read_symlink("/proc/self/exe").string());
}

struct PathCase {
    const char* name;
    const char* program;
};

// Found by GoogleTest through the argument's type, so a failure shows the path and not the
// struct's raw bytes.
void PrintTo(const PathCase& c, std::ostream* out) { *out << c.program; }

class AutostartExecQuoting : public AutostartEntryTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(AutostartExecQuoting, NamesTheProgramAsOneArgumentExactly) {
    const auto item = entry(GetParam().program);
    item.install();
    EXPECT_TRUE(validates(item.path()));
    // Compared with the path as given. In "/home/100%u/zelvornic" the percent sign has to be
    // doubled in the file, or "%u" would be read as a field code.
    EXPECT_EQ(execProgram(item.path()), GetParam().program);
}

// The readable names contain spaces, which GoogleTest does not accept in test names, so they are
// turned into identifiers.
INSTANTIATE_TEST_SUITE_P(Paths, AutostartExecQuoting,
                         ::testing::Values(PathCase{"a space", "/opt/Zelvornic App/bin/zelvornic"},
                                           PathCase{"a double quote", "/home/a\"b/zelvornic"},
                                           PathCase{"a dollar sign", "/home/$HOME/zelvornic"},
                                           PathCase{"a backslash", "/home/a\\b/zelvornic"},
                                           PathCase{"a percent sign", "/home/100%u/zelvornic"},
                                           PathCase{"a backtick", "/home/`id`/zelvornic"},
                                           PathCase{"a semicolon", "/home/a;rm -rf ~/zelvornic"},
                                           PathCase{"a non ASCII letter", "/home/Zürich/zelvornic"}),
                         [](const auto& info) { return test::identifierFrom(info.param.name); });

TEST_F(AutostartEntryTest, APathWithAControlCharacterIsRefused) {
    // The line feed would end the Exec line and make the rest of the path a second Exec key.
    EXPECT_THROW(entry("/home/a\nExec=/bin/evil").install(), PlatformError);
    // The refusal must come before anything is written.
    EXPECT_EQ(entry().state(), AutostartEntry::State::absent);
}

TEST_F(AutostartEntryTest, AnEntrySwitchedOffOrNotOursCountsAsDisabled) {
    struct Case {
        const char* name;
        std::string text;
        AutostartEntry::State expected;
    } cases[] = {
        {"hidden", "[Desktop Entry]\nType=Application\nName=Z\nExec=z\nHidden=true\n", AutostartEntry::State::disabled},
        {"switched off by the session",
         "[Desktop Entry]\nType=Application\nName=Z\nExec=z\nX-GNOME-Autostart-enabled=false\n",
         AutostartEntry::State::disabled},
        {"no entry group", "[Other]\nName=Z\n", AutostartEntry::State::disabled},
        {"damaged", "Name=Z\n[[", AutostartEntry::State::disabled},
        {"a plain entry", "[Desktop Entry]\nType=Application\nName=Z\nExec=z\n", AutostartEntry::State::enabled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same file, and the new object below reads it afresh.
        tree.write("autostart/zelvornic.desktop", c.text);
        // A file that cannot be parsed gives a state like the others; it does not throw.
        EXPECT_EQ(entry().state(), c.expected);
    }
}

TEST_F(AutostartEntryTest, ALinkInPlaceOfTheEntryIsReplacedNotFollowed) {
    const auto elsewhere = tree.write("elsewhere.desktop", "[Desktop Entry]\nType=Application\nName=Z\nExec=z\n");
    tree.link("autostart/zelvornic.desktop", elsewhere);
    const auto item = entry();
    // The target would count as enabled if it were read, so this shows that the link itself is
    // judged.
    EXPECT_EQ(item.state(), AutostartEntry::State::disabled);
    item.install();
    EXPECT_EQ(itemTypeNoFollow(item.path()), ItemType::regular);
    // Writing through the link would have changed this file.
    EXPECT_EQ(readRegularFileNoFollow(elsewhere), "[Desktop Entry]\nType=Application\nName=Z\nExec=z\n");
}

} // namespace
