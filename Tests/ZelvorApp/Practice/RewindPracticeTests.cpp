// The practice guide's model over a real user-defaults file: what each call
// does in each phase, which flags it writes, and the edge cases of a run.

#include "ZelvorApp/AppPrinters.hpp"
#include "ZelvorApp/Practice/RewindPractice.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/TemporaryTree.hpp"
#include "Support/CaseNames.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using namespace zelvor;
using Phase = RewindPractice::Phase;
using std::nullopt;

namespace {

// Takes a RewindPractice through its phases, inactive, trying, saving and saved, over a real
// defaults file in a temporary folder, and checks the fields it exposes and the flags it stores.
// begin opens a run, beginCapture claims a save and returns its id, didSave or didFail must bring
// that id back, and dismiss ends the run. The table tries one call from one phase; the tests after
// it walk through longer runs, a restart and an unwritable store. Guides made from the same store
// share its flags, so those of an earlier run carry over.
const char* const kFlags[] = {RewindPractice::startedKey, RewindPractice::seenKey, RewindPractice::completedKey,
                              RewindPractice::loginOfferedKey};

// Everything a call may change, to tell "nothing changed" from a reset.
struct Snapshot {
    Phase phase;
    std::optional<SavedCapture> capture;
    std::optional<std::string> error;
    bool offersLaunchAtLogin;
    bool openedAutomatically;
    std::optional<Uuid> captureRequest;
    // Compares all the members, so a field added here and filled in by snapshot() is covered by
    // the unchanged rows without further work.
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

class RewindPracticeTest : public ::testing::Test {
protected:
    std::unique_ptr<RewindPractice> make() {
        return std::make_unique<RewindPractice>(RewindPractice::Options{*defaults});
    }

    static SavedCapture clip(const std::string& id) {
        SavedCapture saved;
        saved.directory = std::filesystem::path("/captures") / id;
        // A fixed date makes two clips with the same id equal, so a test can compare the stored
        // clip with a newly made one.
        saved.date = SavedCapture::Date(std::chrono::seconds(1'800'000'000));
        return saved;
    }

    // The flags that read true in a fresh store over the file, as a restart would see them.
    std::set<std::string> storedFlags() const {
        // Reading the file again, not the live store, shows what was really written; a value kept
        // just in memory does not count here.
        const UserDefaults reread(defaults->file());
        std::set<std::string> set;
        for (const char* key : kFlags)
            if (reread.boolean(key).value_or(false)) set.insert(key);
        return set;
    }

    static Snapshot snapshot(const RewindPractice& practice) {
        return {practice.phase().value(),         practice.capture().value(),
                practice.error().value(),         practice.offersLaunchAtLogin().value(),
                practice.openedAutomatically(),   practice.captureRequest()};
    }

    // Brings a new guide to `phase` the way the application state does.
    std::unique_ptr<RewindPractice> guideIn(Phase phase) {
        auto practice = make();
        if (phase == Phase::inactive) return practice;
        // From here on the run counts as opened automatically, in trying, saving and saved alike;
        // a test that needs a run begun by the user calls begin(false) itself.
        practice->begin(true);
        if (phase == Phase::trying) return practice;
        // Claiming from trying gives an id, so it can be dereferenced. With saving asked for, the
        // guide is returned with this claim still open.
        const Uuid request = *practice->beginCapture();
        if (phase == Phase::saved) practice->didSave(clip("earlier"), request);
        return practice;
    }

    // Declared before defaults, whose initializer needs the folder, and so removed after the store
    // is gone.
    test::TemporaryTree tree;
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(tree.root() / "defaults.json");
};

TEST_F(RewindPracticeTest, AFreshStoreGivesAnInactiveGuideAndWritesNothing) {
    auto practice = make();
    EXPECT_EQ(snapshot(*practice), (Snapshot{Phase::inactive, nullopt, nullopt, false, false, nullopt}));
    EXPECT_EQ(storedFlags(), std::set<std::string>{});
    // Stronger than no flag being set: the file itself must not have been created.
    EXPECT_EQ(itemTypeNoFollow(defaults->file()), ItemType::missing);
}

// --- every call in every phase ---

enum class Call { beginByUser, beginAutomatically, beginCapture, saveCurrent, saveStale, failCurrent, failStale,
                  dismissUnseen, dismissSeen };

struct PhaseCase {
    const char* name;
    Phase from;
    Call call;
    Phase to;
    // What beginCapture, didSave and didFail answer (an id counts as true); absent for the others.
    std::optional<bool> answer;
    bool unchanged;
    // Lists just the flags this call added. Those set while reaching the phase are not repeated,
    // so beginning again in trying writes none although started is stored.
    std::set<std::string> writes;
};

void PrintTo(const PhaseCase& c, std::ostream* out) { *out << c.name; }

class RewindPracticePhases : public RewindPracticeTest, public ::testing::WithParamInterface<PhaseCase> {
protected:
    // "Current" is the request now claimed; in a phase without one any id is stale.
    std::optional<bool> perform(RewindPractice& practice, Call call) {
        // Read before the call, because a call may drop the claim. Where nothing is claimed a
        // random id is used, so that saveCurrent and failCurrent can be tried in those phases as
        // well.
        const Uuid current = practice.captureRequest().value_or(Uuid::random());
        switch (call) {
        case Call::beginByUser: practice.begin(false); return nullopt;
        case Call::beginAutomatically: practice.begin(true); return nullopt;
        case Call::beginCapture: return practice.beginCapture().has_value();
        case Call::saveCurrent: return practice.didSave(clip("test"), current);
        case Call::saveStale: return practice.didSave(clip("test"), Uuid::random());
        case Call::failCurrent: return practice.didFail("The disk is full.", current);
        case Call::failStale: return practice.didFail("The disk is full.", Uuid::random());
        case Call::dismissUnseen: practice.dismiss(false); return nullopt;
        case Call::dismissSeen: practice.dismiss(true); return nullopt;
        }
        return nullopt;
    }
};

TEST_P(RewindPracticePhases, MovesToItsPhaseAndWritesItsFlags) {
    const PhaseCase& c = GetParam();
    auto practice = guideIn(c.from);
    const Snapshot before = snapshot(*practice);
    // Getting to the phase has already written flags, for example all four on the way to saved, so
    // they are noted and taken off below.
    const std::set<std::string> flagsBefore = storedFlags();

    EXPECT_EQ(perform(*practice, c.call), c.answer);

    const Snapshot after = snapshot(*practice);
    EXPECT_EQ(after.phase, c.to);
    if (c.unchanged) {
        EXPECT_EQ(after, before);
    }
    std::set<std::string> written;
    for (const std::string& key : storedFlags())
        if (!flagsBefore.contains(key)) written.insert(key);
    EXPECT_EQ(written, c.writes);

    // The invariants hold in every phase reached.
    EXPECT_EQ(after.captureRequest.has_value(), after.phase == Phase::saving);
    // Written as not A or B: a clip, and likewise an offer, may exist just in saved, and an error
    // just in trying, but none of them has to. A claim is stricter: it exists exactly while
    // saving.
    EXPECT_TRUE(!after.capture || after.phase == Phase::saved);
    EXPECT_TRUE(!after.offersLaunchAtLogin || after.phase == Phase::saved);
    EXPECT_TRUE(!after.error || after.phase == Phase::trying);
}

const std::set<std::string> kNone;
const std::set<std::string> kStarted{RewindPractice::startedKey};
const std::set<std::string> kSeen{RewindPractice::seenKey};

// The flags add up across phases. begin stores started; the save stores seen, completed and login
// offered together; dismiss(true) stores seen. That is why dismissing as seen writes seen from
// inactive, trying and saving but nothing new from saved, where the save had stored it. An id
// other than the claimed one changes nothing, whether it reports a success or a failure.
INSTANTIATE_TEST_SUITE_P(
    Table, RewindPracticePhases,
    ::testing::Values(
        PhaseCase{"inactive, a begin by the user starts trying", Phase::inactive, Call::beginByUser, Phase::trying, nullopt, false, kStarted},
        PhaseCase{"inactive, an automatic begin starts trying", Phase::inactive, Call::beginAutomatically, Phase::trying, nullopt, false, kStarted},
        PhaseCase{"inactive, a capture is not claimed", Phase::inactive, Call::beginCapture, Phase::inactive, false, true, kNone},
        PhaseCase{"inactive, a save is refused", Phase::inactive, Call::saveCurrent, Phase::inactive, false, true, kNone},
        PhaseCase{"inactive, a failure is refused", Phase::inactive, Call::failCurrent, Phase::inactive, false, true, kNone},
        PhaseCase{"inactive, dismiss unseen writes nothing", Phase::inactive, Call::dismissUnseen, Phase::inactive, nullopt, true, kNone},
        PhaseCase{"inactive, dismiss seen still writes seen", Phase::inactive, Call::dismissSeen, Phase::inactive, nullopt, true, kSeen},

        PhaseCase{"trying, a begin by the user changes nothing", Phase::trying, Call::beginByUser, Phase::trying, nullopt, true, kNone},
        PhaseCase{"trying, an automatic begin changes nothing", Phase::trying, Call::beginAutomatically, Phase::trying, nullopt, true, kNone},
        PhaseCase{"trying, a capture is claimed and saving starts", Phase::trying, Call::beginCapture, Phase::saving, true, false, kNone},
        PhaseCase{"trying, a save is refused", Phase::trying, Call::saveCurrent, Phase::trying, false, true, kNone},
        PhaseCase{"trying, a failure is refused", Phase::trying, Call::failCurrent, Phase::trying, false, true, kNone},
        PhaseCase{"trying, dismiss unseen ends the run", Phase::trying, Call::dismissUnseen, Phase::inactive, nullopt, false, kNone},
        PhaseCase{"trying, dismiss seen ends the run and writes seen", Phase::trying, Call::dismissSeen, Phase::inactive, nullopt, false, kSeen},

        PhaseCase{"saving, a begin changes nothing", Phase::saving, Call::beginByUser, Phase::saving, nullopt, true, kNone},
        PhaseCase{"saving, a second capture is not claimed", Phase::saving, Call::beginCapture, Phase::saving, false, true, kNone},
        PhaseCase{"saving, the claimed save finishes the guide and writes its flags", Phase::saving, Call::saveCurrent, Phase::saved, true, false,
                  {RewindPractice::seenKey, RewindPractice::completedKey, RewindPractice::loginOfferedKey}},
        PhaseCase{"saving, a save for another request is refused", Phase::saving, Call::saveStale, Phase::saving, false, true, kNone},
        PhaseCase{"saving, the claimed failure goes back to trying", Phase::saving, Call::failCurrent, Phase::trying, true, false, kNone},
        PhaseCase{"saving, a failure for another request is refused", Phase::saving, Call::failStale, Phase::saving, false, true, kNone},
        PhaseCase{"saving, dismiss unseen drops the claim", Phase::saving, Call::dismissUnseen, Phase::inactive, nullopt, false, kNone},
        PhaseCase{"saving, dismiss seen drops the claim and writes seen", Phase::saving, Call::dismissSeen, Phase::inactive, nullopt, false, kSeen},

        PhaseCase{"saved, a begin changes nothing", Phase::saved, Call::beginAutomatically, Phase::saved, nullopt, true, kNone},
        PhaseCase{"saved, a capture is not claimed", Phase::saved, Call::beginCapture, Phase::saved, false, true, kNone},
        PhaseCase{"saved, another save is refused", Phase::saved, Call::saveCurrent, Phase::saved, false, true, kNone},
        PhaseCase{"saved, a failure is refused", Phase::saved, Call::failCurrent, Phase::saved, false, true, kNone},
        PhaseCase{"saved, dismiss unseen forgets the clip", Phase::saved, Call::dismissUnseen, Phase::inactive, nullopt, false, kNone},
        PhaseCase{"saved, dismiss seen forgets the clip", Phase::saved, Call::dismissSeen, Phase::inactive, nullopt, false, kNone}),
    [](const auto& info) { return test::identifierFrom(info.param.name, 64); });

// --- edge cases of a run ---

TEST_F(RewindPracticeTest, AnAutomaticBeginWhileTryingKeepsTheRunsOriginAndDoesNotMarkStartedAgain) {
    auto practice = make();
    practice->begin(false);
    // Takes away the flag the first begin wrote, so a second write would be visible in the file.
    defaults->remove(RewindPractice::startedKey);
    practice->begin(true);
    EXPECT_FALSE(practice->openedAutomatically());
    EXPECT_EQ(storedFlags(), std::set<std::string>{});
}

TEST_F(RewindPracticeTest, ASecondClaimWhileSavingKeepsTheFirstRequestWhichStillFinishes) {
    auto practice = guideIn(Phase::trying);
    const Uuid first = *practice->beginCapture();
    // The second claim gets no id and does not replace the first, otherwise the save already under
    // way could no longer finish.
    EXPECT_EQ(practice->beginCapture(), nullopt);
    EXPECT_EQ(practice->captureRequest(), first);
    EXPECT_TRUE(practice->didSave(clip("test"), first));
    EXPECT_EQ(practice->capture().value(), clip("test"));
}

TEST_F(RewindPracticeTest, ASaveFromBeforeADismissIsRefusedByTheNextRun) {
    auto practice = guideIn(Phase::trying);
    // This id outlives its run: dismiss drops the claim, and begin opens a run that has no claim
    // yet, so both late answers must be refused in trying.
    const Uuid old = *practice->beginCapture();
    practice->dismiss(false);
    practice->begin(false);
    EXPECT_FALSE(practice->didSave(clip("late"), old));
    EXPECT_FALSE(practice->didFail("late", old));
    EXPECT_EQ(practice->phase().value(), Phase::trying);
    EXPECT_EQ(practice->capture().value(), nullopt);
    EXPECT_EQ(practice->error().value(), nullopt);
    // The late save would have written seen, completed and login offered; started is all there is.
    EXPECT_EQ(storedFlags(), kStarted);

    // Nor does it finish the new run's own claim.
    const Uuid current = *practice->beginCapture();
    EXPECT_FALSE(practice->didSave(clip("late"), old));
    EXPECT_EQ(practice->captureRequest(), current);
}

TEST_F(RewindPracticeTest, AFailureShowsItsMessageUntilTheNextClaim) {
    auto practice = guideIn(Phase::trying);
    ASSERT_TRUE(practice->didFail("The disk is full.", *practice->beginCapture()));
    EXPECT_EQ(practice->error().value(), "The disk is full.");
    EXPECT_EQ(practice->phase().value(), Phase::trying);
    // Claiming again clears the message, so an old failure is not shown while the new save runs.
    ASSERT_TRUE(practice->beginCapture());
    EXPECT_EQ(practice->error().value(), nullopt);
}

TEST_F(RewindPracticeTest, TheLaunchAtLoginOfferIsMadeOnlyOnTheFirstSaveEver) {
    auto practice = guideIn(Phase::saved);
    EXPECT_TRUE(practice->offersLaunchAtLogin().value());
    EXPECT_TRUE(storedFlags().contains(RewindPractice::loginOfferedKey));

    // In the same store the second save finds the offer flag from the first and makes no offer.
    practice->dismiss(true);
    practice->begin(false);
    practice->didSave(clip("second"), *practice->beginCapture());
    EXPECT_FALSE(practice->offersLaunchAtLogin().value());

    // Nor after a restart, which only the stored flag survives.
    defaults = std::make_unique<UserDefaults>(tree.root() / "defaults.json");
    // guideIn builds a guide with no memory of the earlier runs; what stops the offer is the flag
    // read back from the file.
    practice = guideIn(Phase::saved);
    EXPECT_FALSE(practice->offersLaunchAtLogin().value());
}

TEST_F(RewindPracticeTest, AnOfferFlagOfAnotherTypeCountsAsNotOffered) {
    // A string in place of a boolean does not count as an offer made; the save then makes the
    // offer and overwrites the value with true.
    defaults->set(RewindPractice::loginOfferedKey, "yes");
    auto practice = guideIn(Phase::saved);
    EXPECT_TRUE(practice->offersLaunchAtLogin().value());
    EXPECT_EQ(UserDefaults(defaults->file()).boolean(RewindPractice::loginOfferedKey), true);
}

TEST_F(RewindPracticeTest, DismissingUnseenResetsEverythingAndWritesNoFlag) {
    auto practice = guideIn(Phase::saved);
    // guideIn begins automatically, so there is a true value here for dismiss to reset; in a run
    // begun by the user the check below would say nothing about it.
    ASSERT_TRUE(practice->openedAutomatically());
    const std::set<std::string> flags = storedFlags();
    practice->dismiss(false);
    EXPECT_EQ(snapshot(*practice), (Snapshot{Phase::inactive, nullopt, nullopt, false, false, nullopt}));
    EXPECT_EQ(storedFlags(), flags);
}

TEST_F(RewindPracticeTest, AStoreThatCannotBeWrittenStillLetsTheGuideFinish) {
    // A plain file sits where the store needs a folder, so defaults.json cannot be created and
    // writing fails whatever the permissions are.
    tree.write("blocked", "a file where the folder should be");
    defaults = std::make_unique<UserDefaults>(tree.root() / "blocked" / "defaults.json");
    auto practice = guideIn(Phase::saved);
    EXPECT_EQ(practice->phase().value(), Phase::saved);
    EXPECT_TRUE(practice->offersLaunchAtLogin().value());
    // The store keeps the value for this run, so the offer is still made only once.
    practice->dismiss(true);
    practice->begin(false);
    practice->didSave(clip("second"), *practice->beginCapture());
    EXPECT_FALSE(practice->offersLaunchAtLogin().value());
}

// What an observer of the phase reads of the other fields when it hears a phase.
struct Heard {
    Phase phase;
    bool hasCapture;
    std::optional<std::string> error;
    bool offers;
    bool claimed;
    friend bool operator==(const Heard&, const Heard&) = default;
};

void PrintTo(const Heard& h, std::ostream* out) {
    PrintTo(h.phase, out);
    *out << (h.hasCapture ? " with a clip" : "") << (h.error ? " error " + *h.error : "") << (h.offers ? " offering" : "")
         << (h.claimed ? " claimed" : "");
}

TEST_F(RewindPracticeTest, AnObserverOfThePhaseSeesTheOtherFieldsAlreadyChanged) {
    auto practice = make();
    std::vector<Heard> heard;
    // The first entry is inactive although nothing has changed yet, so subscribing calls the
    // observer at once with the current value. Inside the callback the other fields are read live,
    // which shows whether they were set before the phase was published.
    auto token = practice->phase().subscribe([&](Phase phase) {
        heard.push_back({phase, practice->capture().value().has_value(), practice->error().value(),
                         practice->offersLaunchAtLogin().value(), practice->captureRequest().has_value()});
    });
    practice->begin(false);
    practice->didFail("The disk is full.", *practice->beginCapture());
    practice->didSave(clip("test"), *practice->beginCapture());
    practice->dismiss(true);

    // One entry from subscribing and one for each of the six calls: begin, claim, failure, claim,
    // save and dismiss. The failure's message is there by the time trying is heard, and the clip
    // and the offer by the time saved is; changing the phase first would let an observer read
    // stale fields.
    EXPECT_EQ(heard, (std::vector<Heard>{
                         {Phase::inactive, false, nullopt, false, false},
                         {Phase::trying, false, nullopt, false, false},
                         {Phase::saving, false, nullopt, false, true},
                         {Phase::trying, false, "The disk is full.", false, false},
                         {Phase::saving, false, nullopt, false, true},
                         {Phase::saved, true, nullopt, true, false},
                         {Phase::inactive, false, nullopt, false, false},
                     }));
}

} // namespace
