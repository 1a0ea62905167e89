/*
 * Checks how LaunchAtLogin turns a switch into register and unregister calls, and what status and
 * error it publishes afterwards. Most tests give it a scripted login item and keep a pointer to
 * it, so they can change the system's answer behind its back and see which calls were made. The
 * last test uses the real autostart entry in a temporary directory instead.
 */
#include "ZelvorApp/Integration/LaunchAtLogin.hpp"
#include "ZelvorPlatform/TemporaryTree.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace zelvor;

namespace {

// A login item whose system answers the test scripts.
class ScriptedLoginItem final : public LoginItemService {
public:
    LoginItemStatus status() const override { return current; }
    void registerItem() override {
        calls.push_back("register");
        // Thrown after the call is logged but before the state changes, so a refused change can be
        // seen in calls and leaves current as it was.
        if (failure) throw std::runtime_error(failure);
        current = afterRegister;
    }
    void unregisterItem() override {
        calls.push_back("unregister");
        if (failure) throw std::runtime_error(failure);
        current = LoginItemStatus::notRegistered;
    }

    LoginItemStatus current = LoginItemStatus::notRegistered;
    LoginItemStatus afterRegister = LoginItemStatus::enabled;
    // Null lets calls succeed; otherwise this is the text of the exception.
    const char* failure = nullptr;
    std::vector<std::string> calls;
};

struct Fixture {
    explicit Fixture(LoginItemStatus initial) {
        auto owned = std::make_unique<ScriptedLoginItem>();
        item = owned.get();
        // Set before LaunchAtLogin is built, so that it finds this state from its first look at
        // the item.
        item->current = initial;
        launch = std::make_unique<LaunchAtLogin>(std::move(owned));
    }
    // Not owned: launch holds the item, and this pointer is valid only as long as launch lives.
    ScriptedLoginItem* item;
    std::unique_ptr<LaunchAtLogin> launch;
};

TEST(LaunchAtLogin, EnablingRegistersAndPublishesTheNewState) {
    Fixture f(LoginItemStatus::notRegistered);
    EXPECT_FALSE(f.launch->isRegistered());
    f.launch->setEnabled(true);
    EXPECT_EQ(f.item->calls, (std::vector<std::string>{"register"}));
    EXPECT_EQ(f.launch->status().value(), LoginItemStatus::enabled);
    EXPECT_TRUE(f.launch->isRegistered());
    EXPECT_EQ(f.launch->error().value(), std::nullopt);
}

TEST(LaunchAtLogin, EnablingWhileAwaitingApprovalChangesNothingAndClearsAnOldError) {
    Fixture f(LoginItemStatus::notRegistered);
    f.item->failure = "The folder is read-only.";
    f.launch->setEnabled(true);
    ASSERT_TRUE(f.launch->error().value());
    f.item->failure = nullptr;
    // Drops the failed attempt above, so that the check below sees only the second one.
    f.item->calls.clear();
    // Changed without a refresh. No register call follows, so setEnabled() goes by the item's
    // present status, and one awaiting approval counts as registered.
    f.item->current = LoginItemStatus::requiresApproval;
    f.launch->setEnabled(true);
    EXPECT_TRUE(f.item->calls.empty());
    EXPECT_EQ(f.launch->error().value(), std::nullopt);
    EXPECT_TRUE(f.launch->isRegistered());
}

TEST(LaunchAtLogin, DisablingAnItemTheSystemCannotFindStillUnregisters) {
    // Unlike notRegistered, where disabling makes no call, notFound still leads to an unregister.
    Fixture f(LoginItemStatus::notFound);
    f.launch->setEnabled(false);
    EXPECT_EQ(f.item->calls, (std::vector<std::string>{"unregister"}));
    EXPECT_EQ(f.launch->status().value(), LoginItemStatus::notRegistered);
}

TEST(LaunchAtLogin, DisablingWhatIsNotRegisteredDoesNothing) {
    Fixture f(LoginItemStatus::notRegistered);
    f.launch->setEnabled(false);
    EXPECT_TRUE(f.item->calls.empty());
}

TEST(LaunchAtLogin, ARefusedChangeSaysWhyAndShowsTheStateTheSystemReports) {
    Fixture f(LoginItemStatus::enabled);
    f.item->failure = "Permission denied";
    f.launch->setEnabled(false);
    EXPECT_EQ(f.launch->error().value(), "Could not change launch at login: Permission denied");
    // The refused call left the item enabled, and that is published, not the state that was asked
    // for.
    EXPECT_EQ(f.launch->status().value(), LoginItemStatus::enabled);
    f.item->failure = nullptr;
    f.launch->setEnabled(false);
    // The next change that succeeds clears the error.
    EXPECT_EQ(f.launch->error().value(), std::nullopt);
    EXPECT_EQ(f.launch->status().value(), LoginItemStatus::notRegistered);
}

TEST(LaunchAtLogin, TheStatusIsReadAgainWhenAViewAppears) {
    Fixture f(LoginItemStatus::notRegistered);
    f.item->current = LoginItemStatus::enabled;
    // The published status is a stored value; it does not follow the item until refreshStatus()
    // reads it again.
    EXPECT_EQ(f.launch->status().value(), LoginItemStatus::notRegistered);
    f.launch->refreshStatus();
    EXPECT_EQ(f.launch->status().value(), LoginItemStatus::enabled);
}

TEST(LaunchAtLogin, TheAutostartEntryIsTheLoginItem) {
    const test::TemporaryTree tree;
    // Kept beside the login item, so that the test can read the file's state directly and compare
    // it with what LaunchAtLogin publishes.
    const AutostartEntry entry({tree.root() / "autostart", "zelvornic.desktop", "/usr/bin/zelvornic"});
    LaunchAtLogin launch(std::make_unique<AutostartLoginItem>(entry));
    EXPECT_EQ(launch.status().value(), LoginItemStatus::notRegistered);
    launch.setEnabled(true);
    EXPECT_EQ(launch.status().value(), LoginItemStatus::enabled);
    EXPECT_EQ(entry.state(), AutostartEntry::State::enabled);
    // Switched off in the session's own settings: not registered, and enabling writes it afresh.
    tree.write("autostart/zelvornic.desktop", "[Desktop Entry]\nType=Application\nName=Z\nExec=z\nHidden=true\n");
    // The file was changed from outside, so the published status has to be read again first.
    launch.refreshStatus();
    EXPECT_FALSE(launch.isRegistered());
    launch.setEnabled(true);
    EXPECT_EQ(entry.state(), AutostartEntry::State::enabled);
    launch.setEnabled(false);
    // Disabling leaves no entry behind, rather than one marked as hidden.
    EXPECT_EQ(entry.state(), AutostartEntry::State::absent);
    EXPECT_EQ(launch.status().value(), LoginItemStatus::notRegistered);
}

} // namespace
