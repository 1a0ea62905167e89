// Report pages opened through GIO with desktop entries the test installs:
// each fake browser's Exec writes the arguments it was given to a file.

#include "ZelvorApp/Integration/ReportBrowser.hpp"
#include "ZelvorPlatform/AsyncTestSupport.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/TemporaryTree.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

using namespace zelvor;

namespace {

constexpr const char* kReportPage = "https://reports.example.test/r/5f1c?view=full&x=1";

class ReportBrowserTest : public ::testing::Test {
protected:
    ReportBrowserTest() {
        // Before GIO reads anything: it keeps what it found for the process.
        ::setenv("XDG_DATA_DIRS", tree.directory("system").c_str(), 1);
        ::setenv("XDG_DATA_HOME", tree.directory("data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", tree.directory("config").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", tree.directory("config-dirs").c_str(), 1);
        ::setenv("GIO_USE_VFS", "local", 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
        ::unsetenv("DISPLAY");
        installBrowser("default-browser.desktop", "default");
        tree.write("config/mimeapps.list", "[Default Applications]\nx-scheme-handler/https=default-browser.desktop\n"
                                           "x-scheme-handler/http=default-browser.desktop\n");
    }

    // A browser entry whose program records its arguments in <name>.args.
    void installBrowser(const std::string& entry, const std::string& name) {
        const auto program = tree.root() / ("record-" + name);
        {
            tree.write(program.filename(), "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (tree.root() / (name + ".args.part")).string() +
                                               "\"\nmv \"" + (tree.root() / (name + ".args.part")).string() + "\" \"" +
                                               (tree.root() / (name + ".args")).string() + "\"\n");
            ::chmod(program.c_str(), 0700);
        }
        tree.write("system/applications/" + entry,
                   "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + program.string() +
                       " %U\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    }

    std::optional<std::string> argumentsOf(const std::string& name, double patience = zelvor::testing::kPatienceSeconds) {
        const auto path = tree.root() / (name + ".args");
        if (!zelvor::testing::eventually([&] { return itemTypeNoFollow(path) == ItemType::regular; }, patience))
            return std::nullopt;
        return readRegularFileNoFollow(path);
    }

    test::TemporaryTree tree;
};

TEST_F(ReportBrowserTest, ThePreferredBrowserOpensThePageEvenWhenAnotherIsTheDefault) {
    installBrowser("google-chrome.desktop", "chrome");
    ReportBrowser::open(kReportPage);
    EXPECT_EQ(argumentsOf("chrome"), std::string(kReportPage) + "\n");
    EXPECT_EQ(argumentsOf("default", 0.5), std::nullopt);
}

TEST_F(ReportBrowserTest, WithoutThePreferredBrowserTheDefaultOneOpensThePage) {
    ReportBrowser::open(kReportPage);
    EXPECT_EQ(argumentsOf("default"), std::string(kReportPage) + "\n");
}

TEST_F(ReportBrowserTest, WithNoBrowserAtAllOpeningFails) {
    tree.write("config/mimeapps.list", "[Default Applications]\n");
    removeTree(tree.root() / "system" / "applications" / "default-browser.desktop");
    try {
        ReportBrowser::open(kReportPage);
        FAIL() << "opening without any browser was reported as done";
    } catch (const ReportBrowserError& error) {
        EXPECT_STREQ(error.what(),
                     "Your report is being prepared, but the browser could not open. Choose Open report to try again.");
    }
}

TEST_F(ReportBrowserTest, OnlyWebAddressesAreOpened) {
    installBrowser("google-chrome.desktop", "chrome");
    for (const char* address : {"--renderer-cmd-prefix=/bin/sh", "file:///etc/passwd", "javascript:alert(1)",
                                "https://example.test/a b", "https://example.test/\n--flag", ""}) {
        SCOPED_TRACE(address);
        EXPECT_THROW(ReportBrowser::open(address), ReportBrowserError);
    }
    EXPECT_EQ(argumentsOf("chrome", 0.5), std::nullopt);
}

} // namespace
