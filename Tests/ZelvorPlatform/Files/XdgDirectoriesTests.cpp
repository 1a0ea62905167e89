// The base directories read from the environment of this test's process.

#include "ZelvorPlatform/Files/XdgDirectories.hpp"
#include "ZelvorPlatform/TemporaryTree.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace zelvor;

namespace {

// setenv changes the environment of the whole process, so the test sets or clears each variable it
// depends on. HOME comes first because the fallback paths are built from it.
TEST(XdgDirectories, OnlyAnAbsoluteValueCountsElseTheFolderSitsBelowHome) {
    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_CACHE_HOME", "/var/cache/someone", 1);
    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(cacheHome(), "/var/cache/someone");
    EXPECT_EQ(dataHome(), "/home/someone/.local/share");
    EXPECT_EQ(configHome(), "/home/someone/.config");
    ::setenv("XDG_CACHE_HOME", "", 1);
    // An empty value counts as unset, so the cache folder falls back below HOME.
    EXPECT_EQ(cacheHome(), "/home/someone/.cache");
}

struct UserDirectoryCase {
    const char* file;
    // Empty when the file holds no usable entry for the folder.
    std::optional<std::filesystem::path> documents;
};

TEST(XdgDirectories, UserDirectoriesAreReadFromUserDirsBelowHomeOrAbsolute) {
    // $HOME is replaced only as a whole component, so "$HOMEWORK/x" yields nothing, while "$HOME/"
    // and "$HOME" both give the bare home. A value needs both of its quotes. Escaped quotes inside
    // it come out plain, and leading blanks and a carriage return at the line's end do no harm.
    const UserDirectoryCase cases[] = {
        {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", "/home/someone/Documents"},
        {"# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
         "  XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Papers\\\"\"\r\n",
         "/home/someone/My \"Papers\""},
        {"XDG_DOCUMENTS_DIR=\"/srv/papers/\"\n", "/srv/papers/"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", "/home/someone"},
        {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", "/home/someone"},
        {"XDG_DOCUMENTS_DIR=\"$HOMEWORK/x\"\n", std::nullopt},
        {"XDG_DOCUMENTS_DIR=\"relative/papers\"\n", std::nullopt},
        {"XDG_DOCUMENTS_DIR=$HOME/Documents\n", std::nullopt},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", std::nullopt},
        {"", std::nullopt},
    };
    zelvor::test::TemporaryTree tree;
    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_CONFIG_HOME", tree.root().c_str(), 1);
    EXPECT_EQ(userDirectory("DOCUMENTS"), std::nullopt) << "no user-dirs.dirs at all";
    for (const UserDirectoryCase& c : cases) {
        // The same file is overwritten each round, so userDirectory has to read it anew on each
        // call.
        tree.write("user-dirs.dirs", c.file);
        EXPECT_EQ(userDirectory("DOCUMENTS"), c.documents) << c.file;
    }
    tree.write("user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    EXPECT_EQ(userDirectory("DOWNLOAD"), std::filesystem::path("/home/someone/Downloads"));
    EXPECT_EQ(homeDirectory(), "/home/someone");
    ::unsetenv("XDG_CONFIG_HOME");
}

} // namespace
