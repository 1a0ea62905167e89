// Where save dialogs open, in a home of the test's own.

#include "ZelvorApp/Desktop/SavePanel.hpp"
#include "ZelvorPlatform/TemporaryTree.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace zelvor;

namespace {

class SaveDialogFolderTest : public ::testing::Test {
protected:
    SaveDialogFolderTest() {
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", tree.directory("home/.config").c_str(), 1);
    }
    ~SaveDialogFolderTest() override { ::unsetenv("XDG_CONFIG_HOME"); }

    // The literal $HOME in these lines is resolved by the code under test, against the HOME set in
    // the constructor.
    void userDirs(const std::string& lines) { tree.write("home/.config/user-dirs.dirs", lines); }

    test::TemporaryTree tree;
    // Must stay below tree, whose directory() it calls while the members are being initialized.
    const std::filesystem::path home = tree.directory("home");
};

TEST_F(SaveDialogFolderTest, AFreshHomeWithoutUserDirsOpensHomeNeverTheCurrentDirectory) {
    EXPECT_EQ(saveDialogFolder(), home);
}

TEST_F(SaveDialogFolderTest, TheDocumentsFolderWinsWhenItExists) {
    // Downloads is listed first and both folders exist, yet Papers is expected, so the order of
    // the lines does not decide.
    userDirs("XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    tree.directory("home/Downloads");
    tree.directory("home/Papers");
    EXPECT_EQ(saveDialogFolder(), home / "Papers");
}

TEST_F(SaveDialogFolderTest, AMissingDocumentsFolderFallsBackToDownloadsThenHome) {
    userDirs("XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    EXPECT_EQ(saveDialogFolder(), home) << "neither folder exists";
    tree.directory("home/Downloads");
    EXPECT_EQ(saveDialogFolder(), home / "Downloads");
    // Papers now exists as a regular file. Existence alone is not enough: only a directory counts,
    // so the answer stays Downloads.
    tree.write("home/Papers", "a file, not a folder");
    EXPECT_EQ(saveDialogFolder(), home / "Downloads");
}

} // namespace
