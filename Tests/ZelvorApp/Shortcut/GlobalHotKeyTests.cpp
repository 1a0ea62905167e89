// The shortcut's owner over a scripted grabber, on virtual time.

#include "ZelvorApp/AppPrinters.hpp"
#include "ZelvorApp/FakeHotKeyGrabber.hpp"
#include "ZelvorApp/Shortcut/GlobalHotKey.hpp"
#include "ZelvorPlatform/Async/ManualQueue.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/TemporaryTree.hpp"
#include "Support/CaseNames.hpp"

#include <gtest/gtest.h>

using namespace zelvor;
using std::nullopt;

namespace {

// Drives a GlobalHotKey with a fake grabber that logs grabs and releases, a UserDefaults file in a
// temporary tree and a queue the test drains by hand. Construction reads the stored value and
// tries the grab, so stored values and start-up refusals have to be set before make() is called. A
// test then changes the shortcut or sends a press, and compares the published values, the call log
// and the text on disk. A press through the fake reaches the action by way of the queue, while
// receiveHotKey() runs it directly.
constexpr const char* kKey = "captureShortcut.v1";
const CaptureShortcut kCommandF1{122, CaptureShortcut::kCommand};
const CaptureShortcut kOptionG{5, CaptureShortcut::kOption};

class GlobalHotKeyTest : public ::testing::Test {
protected:
    // Builds the hot key under test and points grabber at its fake. A non-zero grabberStatus makes
    // a grabber that cannot grab keys, as on a machine without a display.
    std::unique_ptr<GlobalHotKey> make(std::int32_t grabberStatus = 0) {
        auto fake = std::make_unique<test::FakeHotKeyGrabber>(grabberStatus);
        // The raw pointer is taken before the fake is moved into the options, since the unique_ptr
        // here is empty afterwards.
        grabber = fake.get();
        // Refusals have to be in place before the constructor below runs, because it makes the
        // first grab.
        grabber->refusedKeys = refusedKeys;
        auto hotKey = std::make_unique<GlobalHotKey>(GlobalHotKey::Options{*defaults, kKey, std::move(fake), main.ref()});
        hotKey->action = [this] { ++captures; };
        return hotKey;
    }
    void store(const Json& value) { defaults->setObject(kKey, value); }
    // A file that does not exist reads as empty text, so a test can show that nothing was written
    // without creating the file first.
    std::string storedText() const {
        return itemTypeNoFollow(defaults->file()) == ItemType::missing ? "" : readRegularFileNoFollow(defaults->file());
    }
    // A fresh store over what the hot key wrote.
    std::optional<Json> reread() const { return UserDefaults(defaults->file()).object(kKey); }

    test::TemporaryTree tree;
    // Declared after tree because members are initialised in order and the path comes from
    // tree.root().
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(tree.root() / "defaults.json");
    ManualQueue main;
    // Not owned. It dangles once the hot key is reset, and a second make() points it at the newer
    // fake.
    test::FakeHotKeyGrabber* grabber = nullptr;
    // Maps a key name such as "AC04" to the status its grab fails with. make() copies it, so later
    // changes go to grabber->refusedKeys instead.
    std::map<std::string, std::int32_t> refusedKeys;
    int captures = 0;
};

// The default is in force without being saved: the file stays missing, which keeps "never chosen"
// distinct from a stored choice.
TEST_F(GlobalHotKeyTest, WithNothingStoredTheDefaultIsGrabbedAndNothingWritten) {
    auto hotKey = make();
    EXPECT_EQ(hotKey->shortcut().value(), CaptureShortcut::defaultShortcut());
    ASSERT_EQ(grabber->calls.size(), 1u);
    EXPECT_EQ(grabber->calls[0].combination.keyName, "AC04");
    EXPECT_EQ(hotKey->activeRegistrationID(), grabber->calls[0].id);
    EXPECT_TRUE(hotKey->isInForce());
    EXPECT_EQ(hotKey->lastError().value(), nullopt);
    EXPECT_EQ(hotKey->displayName(*hotKey->shortcut().value()), "Ctrl+Alt+Super+F");
    EXPECT_EQ(storedText(), "");
}

// One stored value and what start-up makes of it. An expected nullopt means the shortcut was
// removed, which differs from falling back to the default.
struct StoredCase {
    const char* name;
    Json stored;
    std::optional<CaptureShortcut> expected;
};

// GoogleTest finds this by argument-dependent lookup and shows the stored JSON when a case fails.
void PrintTo(const StoredCase& c, std::ostream* out) { *out << c.stored.dump(); }

class GlobalHotKeyStartup : public GlobalHotKeyTest, public ::testing::WithParamInterface<StoredCase> {};

// Unusable data counts as no choice, not as an error: status stays 0, no message appears and the
// file keeps its exact text, even when the default replaces what it says.
TEST_P(GlobalHotKeyStartup, LoadsTheStoredChoiceOrTheDefault) {
    store(GetParam().stored);
    const std::string before = storedText();
    auto hotKey = make();
    EXPECT_EQ(hotKey->shortcut().value(), GetParam().expected);
    EXPECT_EQ(hotKey->isInForce(), GetParam().expected.has_value());
    EXPECT_EQ(hotKey->registrationStatus().value(), 0);
    EXPECT_EQ(hotKey->lastError().value(), nullopt);
    EXPECT_EQ(storedText(), before);
}

const CaptureShortcut kDefault = CaptureShortcut::defaultShortcut();

// Only the integer 1 under "v" is accepted; 2, "1" or no version gives the default. With version
// 1, a missing or null shortcut means removed, while one that is present but unusable, such as key
// 3 with modifiers 512 (Shift alone), gives the default.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlobalHotKeyStartup,
    ::testing::Values(
        StoredCase{"a stored shortcut", {{"v", 1}, {"shortcut", {{"keyCode", 122}, {"modifiers", 256}}}}, kCommandF1},
        StoredCase{"only v 1 means removed", {{"v", 1}}, nullopt},
        StoredCase{"a null shortcut means removed", {{"v", 1}, {"shortcut", nullptr}}, nullopt},
        StoredCase{"version 2", {{"v", 2}, {"shortcut", {{"keyCode", 122}, {"modifiers", 256}}}}, kDefault},
        StoredCase{"no version", {{"shortcut", {{"keyCode", 122}, {"modifiers", 256}}}}, kDefault},
        StoredCase{"a version of another type", {{"v", "1"}, {"shortcut", {{"keyCode", 122}, {"modifiers", 256}}}}, kDefault},
        StoredCase{"modifiers 0", {{"v", 1}, {"shortcut", {{"keyCode", 3}, {"modifiers", 0}}}}, kDefault},
        StoredCase{"shift alone", {{"v", 1}, {"shortcut", {{"keyCode", 3}, {"modifiers", 512}}}}, kDefault},
        StoredCase{"escape", {{"v", 1}, {"shortcut", {{"keyCode", 53}, {"modifiers", 256}}}}, kDefault},
        StoredCase{"a damaged shortcut", {{"v", 1}, {"shortcut", {{"keyCode", "F"}}}}, kDefault},
        StoredCase{"a shortcut that is not an object", {{"v", 1}, {"shortcut", 3}}, kDefault}),
    [](const auto& info) { return test::identifierFrom(info.param.name); });

// The value is a string that happens to hold JSON. Were it parsed, {"v":1} would mean removed and
// give nullopt, so getting the default shows that the type is checked first.
TEST_F(GlobalHotKeyTest, AValueOfAnotherTypeUnderTheKeyMeansTheDefault) {
    defaults->set(kKey, R"({"v":1})");
    EXPECT_EQ(make()->shortcut().value(), kDefault);
}

// The log reads grab old, grab new, release old. Taking the new combination first means a refusal
// leaves the old one still held, with no moment in which neither works.
TEST_F(GlobalHotKeyTest, ANewShortcutIsGrabbedBeforeTheOldIsReleasedAndThenStored) {
    auto hotKey = make();
    const auto oldID = *hotKey->activeRegistrationID();
    hotKey->setShortcut(kCommandF1);
    ASSERT_EQ(grabber->operations(), (std::vector<std::string>{"grab", "grab", "release"}));
    EXPECT_EQ(grabber->calls[1].combination, *kCommandF1.keyCombination());
    EXPECT_EQ(grabber->calls[2].id, oldID);
    EXPECT_EQ(hotKey->activeRegistrationID(), grabber->calls[1].id);
    // Registration ids grow and are not reused here, which is what lets a late press of the old
    // grab be told from the new one.
    EXPECT_GT(grabber->calls[1].id, oldID);
    EXPECT_EQ(hotKey->shortcut().value(), kCommandF1);
    // Read through a second UserDefaults, so the match proves the value reached the file and not
    // just the first object's memory.
    EXPECT_EQ(reread(), (Json{{"v", 1}, {"shortcut", {{"keyCode", 122}, {"modifiers", 256}}}}));
}

// The refused key 53 leaves an error behind, and choosing the shortcut already in force clears it.
// The log still holds just the start-up grab, and the default is not written even when chosen
// explicitly.
TEST_F(GlobalHotKeyTest, SettingTheCurrentHealthyShortcutAgainOnlyClearsTheError) {
    auto hotKey = make();
    EXPECT_THROW(hotKey->setShortcut(CaptureShortcut{53, CaptureShortcut::kCommand}), ShortcutError);
    ASSERT_TRUE(hotKey->lastError().value());
    hotKey->setShortcut(kDefault);
    EXPECT_EQ(grabber->calls.size(), 1u);
    EXPECT_EQ(hotKey->lastError().value(), nullopt);
    EXPECT_EQ(storedText(), "");
}

// Validation comes before any grab, so the log still has one entry and the default stays in force.
// The exception and lastError carry the same text.
TEST_F(GlobalHotKeyTest, AnInvalidShortcutIsRefusedWithItsMessage) {
    auto hotKey = make();
    try {
        hotKey->setShortcut(CaptureShortcut{3, CaptureShortcut::kShift});
        FAIL() << "accepted shift alone";
    } catch (const ShortcutError& error) {
        EXPECT_EQ(error.kind(), ShortcutError::Kind::invalid);
        EXPECT_STREQ(error.what(), "Include Command, Control, or Option with another key.");
    }
    EXPECT_EQ(hotKey->lastError().value(), "Include Command, Control, or Option with another key.");
    EXPECT_EQ(hotKey->shortcut().value(), kDefault);
    EXPECT_EQ(grabber->calls.size(), 1u);
}

// A refused grab has to leave the id, the stored text and the published shortcut as they were, and
// a press of the old registration must still capture.
TEST_F(GlobalHotKeyTest, AShortcutThatCannotBeGrabbedLeavesThePreviousOneWorkingAndStored) {
    auto hotKey = make();
    hotKey->setShortcut(kCommandF1);
    const std::string stored = storedText();
    const auto activeID = hotKey->activeRegistrationID();
    grabber->refusedKeys["AC05"] = hot_key_status::kBadAccess;
    try {
        hotKey->setShortcut(kOptionG);
        FAIL() << "a held combination was accepted";
    } catch (const ShortcutError& error) {
        EXPECT_EQ(error.kind(), ShortcutError::Kind::registration);
        EXPECT_EQ(error.status(), hot_key_status::kBadAccess);
    }
    EXPECT_EQ(hotKey->lastError().value(), "That shortcut is unavailable. Your previous shortcut is unchanged.");
    EXPECT_EQ(hotKey->shortcut().value(), kCommandF1);
    EXPECT_EQ(hotKey->activeRegistrationID(), activeID);
    // The published status describes the grab in force, so it stays 0; the status of the failed
    // attempt travels in the exception.
    EXPECT_EQ(hotKey->registrationStatus().value(), 0);
    EXPECT_EQ(storedText(), stored);
    grabber->press(*activeID);
    main.runUntilIdle();
    EXPECT_EQ(captures, 1);
}

// When the old grab cannot be released, the new one is given back, so two combinations are not
// held at once. The log is grab old, grab new, release old (fails), release new, and calls[3]
// carries the id of calls[1].
TEST_F(GlobalHotKeyTest, AFailedReleaseOfTheOldGrabUndoesTheNewOne) {
    auto hotKey = make();
    const auto oldID = hotKey->activeRegistrationID();
    grabber->releaseStatus = hot_key_status::kConnectionLost;
    EXPECT_THROW(hotKey->setShortcut(kCommandF1), ShortcutError);
    EXPECT_EQ(grabber->operations(), (std::vector<std::string>{"grab", "grab", "release", "release"}));
    EXPECT_EQ(grabber->calls[3].id, grabber->calls[1].id);
    EXPECT_EQ(hotKey->activeRegistrationID(), oldID);
    EXPECT_EQ(hotKey->shortcut().value(), kDefault);
}

// Removal is saved as {"v":1} and not by deleting the key, because a missing value would bring the
// default back at the next start.
TEST_F(GlobalHotKeyTest, RemovingReleasesTheGrabAndStoresOnlyTheVersion) {
    auto hotKey = make();
    hotKey->setShortcut(nullopt);
    EXPECT_EQ(grabber->operations(), (std::vector<std::string>{"grab", "release"}));
    EXPECT_FALSE(hotKey->hasRegistration());
    EXPECT_EQ(hotKey->activeRegistrationID(), nullopt);
    EXPECT_EQ(hotKey->shortcut().value(), nullopt);
    EXPECT_FALSE(hotKey->isInForce());
    EXPECT_EQ(reread(), (Json{{"v", 1}}));
}

// Start-up with a removed shortcut makes no grab, and removing it again touches neither the
// grabber nor the file.
TEST_F(GlobalHotKeyTest, RemovingWhenAlreadyRemovedWritesNothing) {
    store(Json{{"v", 1}});
    const std::string before = storedText();
    auto hotKey = make();
    hotKey->setShortcut(nullopt);
    EXPECT_TRUE(grabber->calls.empty());
    EXPECT_EQ(storedText(), before);
}

// The choice stays published although its grab failed, so it is not lost; the status, the message
// and isInForce() tell that it does not work.
TEST_F(GlobalHotKeyTest, ASavedShortcutThatCannotBeGrabbedAtStartUpSaysSo) {
    refusedKeys["AC04"] = hot_key_status::kBadAccess;
    auto hotKey = make();
    EXPECT_EQ(hotKey->shortcut().value(), kDefault);
    EXPECT_EQ(hotKey->registrationStatus().value(), hot_key_status::kBadAccess);
    EXPECT_EQ(hotKey->lastError().value(), GlobalHotKey::kSavedShortcutUnavailable);
    EXPECT_FALSE(hotKey->isInForce());
    // The same shortcut is grabbed again once asked, since it is not in force.
    grabber->refusedKeys.clear();
    // Equality with the current shortcut is not enough to skip the work: the shortcut must also be
    // in force. Here it is not, so the same value leads to a new grab.
    hotKey->setShortcut(kDefault);
    EXPECT_TRUE(hotKey->isInForce());
    EXPECT_EQ(hotKey->registrationStatus().value(), 0);
}

// With no working handler the grabber is not called at all, at start-up or on a change, and the
// same message is set both times. The letter is unknown here, so key code 3 is shown as "Key 3".
TEST_F(GlobalHotKeyTest, WithoutKeyGrabsEveryChangeFailsWithTheHandlerText) {
    auto hotKey = make(hot_key_status::kNoDisplay);
    EXPECT_EQ(hotKey->handlerStatus(), hot_key_status::kNoDisplay);
    EXPECT_EQ(hotKey->shortcut().value(), kDefault);
    EXPECT_EQ(hotKey->lastError().value(), "The shortcut handler is unavailable. Restart Zelvornic to try again.");
    EXPECT_TRUE(grabber->calls.empty());
    EXPECT_THROW(hotKey->setShortcut(kCommandF1), ShortcutError);
    EXPECT_EQ(hotKey->lastError().value(), "The shortcut handler is unavailable. Restart Zelvornic to try again.");
    EXPECT_EQ(hotKey->displayName(kDefault), "Ctrl+Alt+Super+Key 3");
}

// The prefix in the result shows which source named the key.
std::optional<std::string> builtInName(std::uint32_t keycode) { return "built-in " + std::to_string(keycode); }

// A working grabber has the last word: 98 gives "UP", and 99 gives nothing although the built-in
// function would have answered "built-in 99". The built-in one is used for the second hot key,
// whose grabber has no display.
TEST_F(GlobalHotKeyTest, KeysAreNamedByTheGrabbersKeymapAndByTheBuiltInOneOnlyWithoutAGrabber) {
    auto working = make();
    grabber->keyNames = [](std::uint32_t keycode) -> std::optional<std::string> {
        if (keycode == 98) return "UP";
        return std::nullopt;
    };
    EXPECT_EQ(working->keyName(98, builtInName), "UP");
    EXPECT_EQ(working->keyName(99, builtInName), std::nullopt); // no key there: the built-in one is not asked
    auto withoutDisplay = make(hot_key_status::kNoDisplay);
    EXPECT_EQ(withoutDisplay->keyName(98, builtInName), "built-in 98");
}

// The press is merely posted, so the count is 0 until the queue is drained and 1 afterwards.
TEST_F(GlobalHotKeyTest, APressRunsTheActionOnTheMainExecutorOnly) {
    auto hotKey = make();
    grabber->press(*hotKey->activeRegistrationID());
    EXPECT_EQ(captures, 0);
    main.runUntilIdle();
    EXPECT_EQ(captures, 1);
}

// A press can arrive after its grab was replaced. The stale id returns false and runs nothing; the
// active id returns true and runs the action at once, with no draining of the queue.
TEST_F(GlobalHotKeyTest, APressOfAnOldRegistrationIsLeftAlone) {
    auto hotKey = make();
    const auto oldID = *hotKey->activeRegistrationID();
    hotKey->setShortcut(kCommandF1);
    EXPECT_FALSE(hotKey->receiveHotKey(oldID));
    EXPECT_TRUE(hotKey->receiveHotKey(*hotKey->activeRegistrationID()));
    EXPECT_EQ(captures, 1);
}

// During recording the session gets the shortcut in force and the capture count stays 0. Ending
// needs the id the session was started with, so "field-2" cannot close the session of "field-1";
// after the right id, presses capture again.
TEST_F(GlobalHotKeyTest, APressWhileRecordingGoesToTheSessionNotTheCapture) {
    auto hotKey = make();
    std::vector<CaptureShortcut> accepted;
    hotKey->setRecordingSession(GlobalHotKey::RecordingSession{"field-1", [&](const CaptureShortcut& s) { accepted.push_back(s); }});
    EXPECT_TRUE(hotKey->receiveHotKey(*hotKey->activeRegistrationID()));
    EXPECT_EQ(accepted, (std::vector<CaptureShortcut>{kDefault}));
    EXPECT_EQ(captures, 0);
    hotKey->endRecording("field-2");
    EXPECT_TRUE(hotKey->recordingSession());
    hotKey->endRecording("field-1");
    EXPECT_FALSE(hotKey->recordingSession());
    EXPECT_TRUE(hotKey->receiveHotKey(*hotKey->activeRegistrationID()));
    EXPECT_EQ(captures, 1);
}

// The press is already queued when the hot key is destroyed. Draining the queue afterwards must
// not reach the destroyed object or its action.
TEST_F(GlobalHotKeyTest, APressPostedBeforeTheHotKeyWentIsDropped) {
    auto hotKey = make();
    auto* fake = grabber;
    const auto id = *hotKey->activeRegistrationID();
    fake->press(id);
    hotKey.reset();
    main.runUntilIdle();
    EXPECT_EQ(captures, 0);
}

TEST_F(GlobalHotKeyTest, GoingAwayReleasesTheGrabAndTheHandler) {
    auto hotKey = make();
    // Copied out now because the grabber is destroyed along with the hot key, while the history
    // has to be read after that.
    const auto history = grabber->history;
    const auto id = *hotKey->activeRegistrationID();
    hotKey.reset();
    ASSERT_FALSE(history->empty());
    EXPECT_EQ(history->back().operation, "release");
    EXPECT_EQ(history->back().id, id);
}

// A subscriber first receives the current value and then the changes, which is why the default
// leads the list although two changes are made.
TEST_F(GlobalHotKeyTest, ShortcutChangesArePublished) {
    auto hotKey = make();
    std::vector<std::optional<CaptureShortcut>> seen;
    auto subscription = hotKey->shortcut().subscribe([&](const auto& value) { seen.push_back(value); });
    hotKey->setShortcut(kCommandF1);
    hotKey->setShortcut(nullopt);
    EXPECT_EQ(seen, (std::vector<std::optional<CaptureShortcut>>{kDefault, kCommandF1, nullopt}));
}

} // namespace
