/*
 * Drives Preparation::prepare on real captures in temporary directories and checks the resulting
 * report input folder, the capture left behind and the kind of error raised. A run reads the
 * source, creates a staging folder, writes the video, writes the remaining files and then renames
 * the staging folder into place. The step observer and the cancellation callback let a test act
 * between these points: change the source, cancel, or put something in the way. A run that fails
 * must leave no staging folder behind, and a folder that already exists is either reused for the
 * identical request or left exactly as it is.
 */
#include "ReportInputTestSupport.hpp"

#include <gtest/gtest.h>
#include <ostream>
#include <sys/stat.h>

namespace zelvor::testing {
namespace {

using Step = Preparation::Step;

// Gives each test a fresh capture inside temp_. Tests that loop over several cases point capture_
// at a directory of their own, and since the helpers read capture_ when they are called, they
// follow the reassignment.
class Prepare : public ::testing::Test {
protected:
    void SetUp() override { capture_ = makeCapture(temp_.path(), unevenClip()); }

    // The defaults matter for the repeat tests: two calls with the same start and end also share
    // the note, so they count as the same request. The directory is always the current capture's;
    // a test that needs another path calls Preparation::prepare itself.
    fs::path prepare(double start, double end, const std::string& note = "The save button did nothing.",
                     const IsCancelled& isCancelled = {}, const Preparation::StepObserver& observer = {}) {
        return Preparation::prepare(capture_.directory, start, end, note, isCancelled, observer);
    }
    Json preparedManifest() const { return decodeJson(readFile(capture_.reportInput() / "manifest.json")); }
    // The capture as it stands: every name, and the bytes of its own files.
    std::vector<std::string> captureState() const {
        // The listing comes first, so a leftover staging folder or report input makes two states
        // differ even when clip and manifest are unchanged. What lies inside the report input
        // folder is not compared here.
        std::vector<std::string> state = entryNames(capture_.directory);
        state.push_back(readFile(capture_.clipPath()));
        state.push_back(readFile(capture_.manifestPath()));
        return state;
    }

    TemporaryDirectory temp_;
    CaptureDirectory capture_;
};

TEST_F(Prepare, WholeClipIsCopied) {
    const double duration = capture_.clip.end;
    // Half a microsecond beyond the duration falls within the tolerance, so the request still
    // means the whole clip: the video is copied byte for byte, and the recorded end is the
    // duration itself, not the value asked for.
    const fs::path folder = prepare(0, duration + 0.0000005);

    EXPECT_EQ(folder, capture_.reportInput());
    EXPECT_EQ(entryNames(folder),
              (std::vector<std::string>{"clip.mp4", "intent.txt", "manifest.json", "review-selection.json"}));
    EXPECT_EQ(readFile(folder / "clip.mp4"), readFile(capture_.clipPath()));
    EXPECT_EQ(readFile(folder / "intent.txt"), "The save button did nothing.");
    // lstat does not follow links, so the mode checked belongs to the folder entry itself. The
    // mask 0777 strips the file type bits, leaving 0700: access for the owner and nobody else.
    struct ::stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const auto selection = Preparation::validatedSelection(folder);
    EXPECT_EQ(selection.endSeconds, duration) << "the end is pulled back to the clip's duration";
    EXPECT_EQ(selection.startSeconds, 0.0);
    EXPECT_EQ(selection.sourceDurationSeconds, duration);
    EXPECT_EQ(selection.sourceVideoSHA256, sha256(readFile(capture_.clipPath())));
    EXPECT_EQ(selection.sourceManifestSHA256, sha256(readFile(capture_.manifestPath())));
    EXPECT_EQ(selection.permitsPreflightEditing, true);
    // The two readers take different paths: validatedSelection the report input folder,
    // preparedSelection the capture directory that holds it. Both must arrive at the same
    // selection.
    EXPECT_EQ(Preparation::preparedSelection(capture_.directory), selection);
    EXPECT_FALSE(hasStagingFolder(capture_.directory));

    const Json manifest = preparedManifest();
    EXPECT_EQ(manifest.at("encodedFrameCount"), 7);
    EXPECT_DOUBLE_EQ(manifest.at("actualSeconds").get<double>(), duration);
    EXPECT_DOUBLE_EQ(manifest.at("endedBeforeTriggerSeconds").get<double>(), 0.25);
}

TEST_F(Prepare, AnIntervalIsReencodedAndTheManifestRewritten) {
    const Json original = capture_.manifest();
    const fs::path folder = prepare(0.3, 1.1);

    // Different bytes tell a re-encoded interval from a copied clip; the frame count is then taken
    // from the written file, not assumed from the source's frame times.
    EXPECT_NE(readFile(folder / "clip.mp4"), readFile(capture_.clipPath()));
    const WrittenClip clip = readWrittenClip(folder / "clip.mp4");
    const Json manifest = preparedManifest();
    EXPECT_EQ(readFile(folder / "manifest.json"), encodeJson(manifest, JsonStyle::pretty)) << "pretty, sorted keys";

    EXPECT_DOUBLE_EQ(manifest.at("requestedSeconds").get<double>(), 1.1 - 0.3);
    EXPECT_NEAR(manifest.at("actualSeconds").get<double>(), 0.8, 1e-9);
    EXPECT_EQ(manifest.at("encodedFrameCount").get<std::size_t>(), clip.samples.size());
    // bufferedBytes is the sum of the encoded packets' sizes, read back from the new clip. The
    // size of the file would be the wrong figure to compare, as it also counts the container's own
    // data.
    std::int64_t bytes = 0;
    {
        ClipReader reader(folder / "clip.mp4");
        PacketPtr packet = allocatePacket();
        while (reader.readSample(*packet)) bytes += packet->size;
    }
    EXPECT_EQ(manifest.at("bufferedBytes"), bytes);
    // The part cut off after the selection is added to the capture's own distance to the trigger:
    // 0.25 + (2.5 - 1.1) = 1.65 s.
    EXPECT_DOUBLE_EQ(manifest.at("endedBeforeTriggerSeconds").get<double>(), 0.25 + (2.5 - 1.1));
    EXPECT_EQ(manifest.at("selection"), std::string(Preparation::rebasedSelectionDescription));
    // The capture's gap [0.5, 0.9] in interval time.
    ASSERT_EQ(manifest.at("gaps").size(), 1u);
    EXPECT_NEAR(manifest.at("gaps")[0].at("startSeconds").get<double>(), 0.2, 1e-12);
    EXPECT_NEAR(manifest.at("gaps")[0].at("endSeconds").get<double>(), 0.6, 1e-12);
    EXPECT_EQ(manifest.at("gaps")[0].at("reason"), "Capture was interrupted.");
    // The network change at 0.8 lands at 0.5; the state at the start is the one from 0.
    const Json& network = manifest.at("diagnostics").at("networkPath").at("samples");
    ASSERT_EQ(network.size(), 2u);
    EXPECT_EQ(network[0].at("atSeconds").get<double>(), 0.0);
    // The state at the start has its atSeconds set to 0, but its observation time is only shifted
    // by the interval's start, so it may be negative and lie before the new clip begins.
    EXPECT_NEAR(network[0].at("observedAtSeconds").get<double>(), -2.3, 1e-12);
    EXPECT_NEAR(network[1].at("atSeconds").get<double>(), 0.5, 1e-12);
    // Keys this code does not know stay as the capture wrote them.
    for (const char* key :
         {"v", "captureId", "capturedAt", "source", "codec", "framesPerSecond", "networkCapture", "captureBackend"})
        EXPECT_EQ(manifest.at(key), original.at(key)) << key;
    EXPECT_EQ(manifest.at("diagnostics").at("environment"), original.at("diagnostics").at("environment"));
    EXPECT_EQ(capture_.manifest(), original) << "the capture's own manifest is untouched";

    const auto selection = Preparation::validatedSelection(folder);
    // The selection record keeps the times on the original clip's clock, 0.3 to 1.1, while the
    // manifest beside it is rebased to start at 0. Mixing the two clocks would shift everything by
    // 0.3 s.
    EXPECT_EQ(selection.startSeconds, 0.3);
    EXPECT_EQ(selection.endSeconds, 1.1);
}

// Starting at 0 is not enough for a copy. With the end 0.1 s short of the duration the clip has to
// be re-encoded, and the recorded end stays as requested instead of being pulled to the duration.
TEST_F(Prepare, EndJustBeforeTheDurationIsReencoded) {
    const fs::path folder = prepare(0, capture_.clip.end - 0.1);
    EXPECT_NE(readFile(folder / "clip.mp4"), readFile(capture_.clipPath()));
    EXPECT_EQ(Preparation::validatedSelection(folder).endSeconds, capture_.clip.end - 0.1);
}

// Absent keys are no error. Missing gaps become an empty array, a missing
// endedBeforeTriggerSeconds counts as 0, which leaves just the 1.4 s cut from the end, and missing
// diagnostics are not made up.
TEST_F(Prepare, MissingManifestKeys) {
    Json manifest = capture_.manifest();
    manifest.erase("gaps");
    manifest.erase("endedBeforeTriggerSeconds");
    manifest.erase("diagnostics");
    capture_.writeManifest(manifest);
    prepare(0.3, 1.1);
    const Json prepared = preparedManifest();
    EXPECT_EQ(prepared.at("gaps"), Json::array());
    EXPECT_DOUBLE_EQ(prepared.at("endedBeforeTriggerSeconds").get<double>(), 2.5 - 1.1);
    EXPECT_FALSE(prepared.contains("diagnostics"));
}

// Diagnostics of another type pass through unchanged, unlike an object with wrong contents, which
// makes the recording invalid. A distance to the trigger that is not a number counts as 0, so the
// result is again 2.5 - 1.1 = 1.4 s.
TEST_F(Prepare, DiagnosticsThatAreNoObjectStayAsTheyAre) {
    Json manifest = capture_.manifest();
    manifest["diagnostics"] = "unavailable";
    manifest["endedBeforeTriggerSeconds"] = "soon";
    capture_.writeManifest(manifest);
    prepare(0.3, 1.1);
    EXPECT_EQ(preparedManifest().at("diagnostics"), "unavailable");
    EXPECT_DOUBLE_EQ(preparedManifest().at("endedBeforeTriggerSeconds").get<double>(), 2.5 - 1.1);
}

struct RequestCase {
    const char* name;
    double start;
    double end; // relative to the clip's duration when fromEnd
    bool fromEnd;
    std::string note;
    bool accepted;
};

// Test names carry the case name; the value says no more.
inline void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.name; }

// Each repetition is one character of four UTF-8 bytes that takes two UTF-16 units. So emoji(1000)
// is 4000 bytes but 2000 units, and the table can show that the note's limit counts units, neither
// bytes nor characters.
std::string emoji(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "\xF0\x9F\x98\x80";
    return text;
}

class RequestBounds : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestBounds, Table) {
    const RequestCase& c = GetParam();
    TemporaryDirectory temp;
    const CaptureDirectory capture = makeCapture(temp.path(), unevenClip());
    // With fromEnd the table's end is an offset from the duration, so cases can sit a fraction of
    // a microsecond beyond it without naming the clip's length.
    const double end = c.fromEnd ? capture.clip.end + c.end : c.end;
    const auto run = [&] { return Preparation::prepare(capture.directory, c.start, end, c.note); };
    if (c.accepted) {
        EXPECT_NO_THROW(run());
        // What was prepared, its readers accept.
        EXPECT_NO_THROW(Preparation::preparedSelection(capture.directory));
    } else {
        EXPECT_EQ(reviewErrorOf(run), ReviewKind::invalidSelection);
        EXPECT_FALSE(Preparation::entryExists(capture.reportInput()));
    }
    EXPECT_FALSE(hasStagingFolder(capture.directory));
}

// Rows come in pairs around each limit. A selection of 0.5 s passes and one of 0.49 s does not; an
// end 0.5 microseconds beyond the duration passes and one 2 microseconds beyond does not. The
// minimum length is measured after the end is pulled back, so the overshoot cannot be used to
// reach half a second. An empty note is allowed, but the lone byte \xE9 is not valid UTF-8 and is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Prepare, RequestBounds,
    ::testing::Values(RequestCase{"HalfASecond", 1.0, 1.5, false, "n", true},
                      RequestCase{"JustUnderHalfASecond", 1.0, 1.49, false, "n", false},
                      RequestCase{"EndJustBeyondTheDuration", 0, 0.0000005, true, "n", true},
                      RequestCase{"EndBeyondTheDuration", 0, 0.000002, true, "n", false},
                      // Pulled back to the duration, the end leaves 0.4999985 s.
                      RequestCase{"EndPulledBackLeavesLessThanHalfASecond", 2.0000015, 0.0000009, true, "n", false},
                      RequestCase{"EndPulledBackLeavesHalfASecond", 2.0, 0.0000009, true, "n", true},
                      RequestCase{"NegativeStart", -0.1, 1.0, false, "n", false},
                      RequestCase{"EndNotFinite", 0, std::numeric_limits<double>::infinity(), false, "n", false},
                      RequestCase{"StartNotANumber", std::numeric_limits<double>::quiet_NaN(), 1.0, false, "n", false},
                      RequestCase{"EmptyNote", 0.3, 1.1, false, "", true},
                      RequestCase{"NoteOf2000Units", 0.3, 1.1, false, emoji(1000), true},
                      RequestCase{"NoteOf2001Units", 0.3, 1.1, false, emoji(1000) + "a", false},
                      RequestCase{"NoteNotUtf8", 0.3, 1.1, false, "caf\xE9", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Both limits are inclusive: 0.5 s and 65 s pass.
TEST(PrepareClipLength, ClipsOutsideHalfASecondToSixtyFiveSecondsAreRefused) {
    const struct {
        double duration;
        bool accepted;
    } cases[] = {{0.4, false}, {0.5, true}, {65.0, true}, {70.0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        TemporaryDirectory temp;
        FixtureClip clip;
        clip.width = 16;
        clip.height = 16;
        clip.times = steadyTimes(c.duration, 10);
        clip.end = c.duration;
        const CaptureDirectory capture = makeCapture(temp.path(), clip);
        // The request is kept inside the clip: 0 to 0.4 for the shortest one and 0 to 0.5 for the
        // others. For the 70 s clip that is a valid selection in itself, so its refusal comes from
        // the length of the clip.
        const auto run = [&] { Preparation::prepare(capture.directory, 0, std::min(c.duration, 0.5), "note"); };
        if (c.accepted) {
            EXPECT_NO_THROW(run());
        } else {
            EXPECT_EQ(reviewErrorOf(run), ReviewKind::invalidSelection);
        }
    }
}

// Inode numbers reveal files that were replaced by new ones with the same content; comparing the
// clip's bytes covers a rewrite in place, which would keep the inode.
TEST_F(Prepare, TheSameRequestTwiceWritesNothing) {
    const fs::path folder = prepare(0.3, 1.1);
    std::vector<std::pair<std::string, std::int64_t>> before;
    for (const auto& entry : fs::directory_iterator(folder)) {
        struct ::stat st {};
        ::lstat(entry.path().c_str(), &st);
        before.emplace_back(entry.path().filename().string(), static_cast<std::int64_t>(st.st_ino));
    }
    // directory_iterator gives entries in no specified order, so both lists are sorted before they
    // are compared.
    std::sort(before.begin(), before.end());
    const auto state = captureState();
    const std::string clipBytes = readFile(folder / "clip.mp4");

    int stepsReached = 0;
    EXPECT_EQ(prepare(0.3, 1.1, "The save button did nothing.", {},
                      [&](Step step) {
                          // sourceRead is left out of the count because a repeated request still
                          // has to read the source to know that the recording is the same. Any
                          // later step would mean that work was being done again.
                          if (step != Step::sourceRead) ++stepsReached;
                      }),
              folder);
    EXPECT_EQ(stepsReached, 0) << "no staging folder, no video";
    std::vector<std::pair<std::string, std::int64_t>> after;
    for (const auto& entry : fs::directory_iterator(folder)) {
        struct ::stat st {};
        ::lstat(entry.path().c_str(), &st);
        after.emplace_back(entry.path().filename().string(), static_cast<std::int64_t>(st.st_ino));
    }
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
    EXPECT_EQ(captureState(), state);
    EXPECT_EQ(readFile(folder / "clip.mp4"), clipBytes);
}

TEST_F(Prepare, ADifferentRequestOrRecordingIsAlreadyPrepared) {
    prepare(0.3, 1.1);
    const std::string record = readFile(capture_.reportInput() / "review-selection.json");
    EXPECT_EQ(reviewErrorOf([&] { prepare(0.3, 1.1, "Another note."); }), ReviewKind::alreadyPrepared);
    EXPECT_EQ(reviewErrorOf([&] { prepare(0.3, 1.2); }), ReviewKind::alreadyPrepared);
    EXPECT_EQ(reviewErrorOf([&] { prepare(0.2, 1.1); }), ReviewKind::alreadyPrepared);

    const std::string manifest = readFile(capture_.manifestPath());
    // A trailing newline leaves the JSON value as it was but alters the bytes. The record holds
    // the SHA-256 of the manifest's bytes, so this already counts as another recording.
    writeFile(capture_.manifestPath(), manifest + "\n");
    EXPECT_EQ(reviewErrorOf([&] { prepare(0.3, 1.1); }), ReviewKind::alreadyPrepared);
    // Putting the manifest back makes the clip the sole difference in the next check.
    writeFile(capture_.manifestPath(), manifest);

    FixtureClip changed = unevenClip();
    changed.times[3] = 0.45;
    writeFixtureClip(capture_.clipPath(), changed);
    EXPECT_EQ(reviewErrorOf([&] { prepare(0.3, 1.1); }), ReviewKind::alreadyPrepared);

    EXPECT_EQ(readFile(capture_.reportInput() / "review-selection.json"), record);
    EXPECT_FALSE(hasStagingFolder(capture_.directory));
}

// The request matches the first one, yet the altered note means the folder fails validation. It is
// reported as invalid instead of being reused, repaired or overwritten, so a hand edit is not
// lost.
TEST_F(Prepare, AnExistingFolderThatNoLongerValidatesIsLeftAlone) {
    prepare(0.3, 1.1);
    writeFile(capture_.reportInput() / "intent.txt", "edited by hand");
    const auto names = entryNames(capture_.reportInput());
    EXPECT_EQ(reviewErrorOf([&] { prepare(0.3, 1.1); }), ReviewKind::invalidPreparedCapture);
    EXPECT_EQ(entryNames(capture_.reportInput()), names);
    EXPECT_EQ(readFile(capture_.reportInput() / "intent.txt"), "edited by hand");
}

TEST_F(Prepare, ReportInputAsAFileOrALinkIsRefused) {
    const fs::path other = temp_.path() / "other";
    fs::create_directory(other);
    fs::create_directory_symlink(other, capture_.reportInput());
    EXPECT_EQ(reviewErrorOf([&] { prepare(0.3, 1.1); }), ReviewKind::invalidPreparedCapture);
    // Had the link been followed, the prepared files would have ended up in its target. The remove
    // below then deletes the link itself, not the folder it points to.
    EXPECT_TRUE(fs::is_empty(other));
    fs::remove(capture_.reportInput());
    writeFile(capture_.reportInput(), "x");
    EXPECT_EQ(reviewErrorOf([&] { prepare(0.3, 1.1); }), ReviewKind::invalidPreparedCapture);
    EXPECT_FALSE(hasStagingFolder(capture_.directory));
}

TEST_F(Prepare, BrokenCapturesAreInvalidRecordings) {
    const std::string manifest = readFile(capture_.manifestPath());
    // The lambdas look up capture_ when they run, so each one damages the capture that the loop
    // below has just made, not the one from SetUp.
    const std::vector<std::pair<const char*, std::function<void()>>> breakages = {
        {"manifest missing version",
         [&] {
             Json json = capture_.manifest();
             json.erase("v");
             capture_.writeManifest(json);
         }},
        {"manifest over 32768 bytes",
         [&] {
             Json json = capture_.manifest();
             json["filler"] = std::string(33'000, 'f');
             capture_.writeManifest(json);
         }},
        {"manifest a link",
         [&] {
             // The target is placed in the fixture's own temporary directory, outside the capture
             // under test, so the manifest's path is a link that leads out of the capture.
             writeFile(temp_.path() / "manifest.json", manifest);
             fs::remove(capture_.manifestPath());
             fs::create_symlink(temp_.path() / "manifest.json", capture_.manifestPath());
         }},
        {"clip empty", [&] { writeFile(capture_.clipPath(), ""); }},
        {"clip a folder",
         [&] {
             fs::remove(capture_.clipPath());
             fs::create_directory(capture_.clipPath());
         }},
        {"gaps malformed",
         [&] {
             Json json = capture_.manifest();
             // A null value is not the same as a missing key: without "gaps" the preparation
             // succeeds with an empty array, but a key that is present must hold an array.
             json["gaps"] = nullptr;
             capture_.writeManifest(json);
         }},
        {"diagnostics malformed",
         [&] {
             Json json = capture_.manifest();
             json["diagnostics"]["timeReference"] = "host";
             capture_.writeManifest(json);
         }},
    };
    for (const auto& [name, breakIt] : breakages) {
        SCOPED_TRACE(name);
        TemporaryDirectory temp;
        capture_ = makeCapture(temp.path(), unevenClip());
        breakIt();
        EXPECT_EQ(reviewErrorOf([&] { prepare(0.3, 1.1); }), ReviewKind::invalidRecording);
        EXPECT_FALSE(Preparation::entryExists(capture_.reportInput()));
        EXPECT_FALSE(hasStagingFolder(capture_.directory));
    }
}

TEST_F(Prepare, ADamagedManifestIsToldInASentenceOfOurs) {
    const std::string captureId = "\"captureId\":\"" + capture_.captureId + "\"";
    // 16,000 opening and as many closing brackets take 32,000 bytes, which leaves room for the
    // rest of the text under the 32,768 byte cap. The nesting depth is therefore what the parser
    // meets, not the size check. The other text simply lacks its closing brace.
    const std::string deep = std::string(16'000, '[') + std::string(16'000, ']');
    for (const std::string& text : {"{\"v\":1," + captureId, "{\"v\":1," + captureId + ",\"x\":" + deep + "}"}) {
        SCOPED_TRACE(text.substr(0, 60));
        // A text over the cap would be refused as an invalid recording before its content
        // mattered, and the JsonError expected below would not be reached.
        ASSERT_LE(text.size(), 32'768u);
        writeFile(capture_.manifestPath(), text);
        try {
            prepare(0.3, 1.1);
            ADD_FAILURE() << "prepared";
        } catch (const JsonError& error) {
            EXPECT_EQ(error.what(), kDamagedDocumentMessage);
        }
        EXPECT_FALSE(Preparation::entryExists(capture_.reportInput()));
        EXPECT_FALSE(hasStagingFolder(capture_.directory));
    }
}

// The link leads to a perfectly good capture, so the refusal is about the link alone. The
// fixture's helper would pass the real directory, hence the direct call.
TEST_F(Prepare, CaptureDirectoryThatIsALinkIsRefused) {
    const fs::path link = temp_.path() / "capture-link";
    fs::create_directory_symlink(capture_.directory, link);
    EXPECT_EQ(reviewErrorOf([&] { Preparation::prepare(link, 0.3, 1.1, "n"); }), ReviewKind::invalidRecording);
    EXPECT_FALSE(Preparation::entryExists(capture_.reportInput()));
}

TEST_F(Prepare, ARewrittenManifestOverTheCapIsRefused) {
    // The capture's manifest fits; rewritten for the interval (a longer
    // selection sentence, longer numbers) it no longer does.
    Json manifest = capture_.manifest();
    manifest["selection"] = "s";
    manifest["requestedSeconds"] = 1;
    manifest["filler"] = "";
    const std::size_t base = encodeJson(manifest, JsonStyle::pretty).size();
    // Each filler character adds one byte to the encoded text, so the padding brings the file to
    // exactly 32,768 bytes, the largest size still accepted. The assertion below confirms it,
    // because with a smaller file the rewritten manifest might still fit.
    manifest["filler"] = std::string(32'768 - base, 'f');
    capture_.writeManifest(manifest);
    ASSERT_EQ(readFile(capture_.manifestPath()).size(), 32'768u);

    EXPECT_EQ(reviewErrorOf([&] { prepare(0.3, 1.1); }), ReviewKind::invalidRecording);
    EXPECT_FALSE(Preparation::entryExists(capture_.reportInput()));
    EXPECT_FALSE(hasStagingFolder(capture_.directory));
}

// The changes happen once the video is written, after the source was first read, so they are
// caught only if the source is checked again before the result is put in place. One extra byte on
// the clip or a space after the manifest is enough, though both would still read much as before.
TEST_F(Prepare, SourceChangedDuringTheReencodeIsRefused) {
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"clip rewritten",
         [&] {
             FixtureClip changed = unevenClip();
             changed.times[1] = 0.15;
             writeFixtureClip(capture_.clipPath(), changed);
         }},
        {"clip grown", [&] { writeFile(capture_.clipPath(), readFile(capture_.clipPath()) + "x"); }},
        {"manifest rewritten", [&] { writeFile(capture_.manifestPath(), readFile(capture_.manifestPath()) + " "); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        TemporaryDirectory temp;
        capture_ = makeCapture(temp.path(), unevenClip());
        const auto run = [&] {
            prepare(0.3, 1.1, "note", {}, [&](Step step) {
                if (step == Step::videoWritten) change();
            });
        };
        EXPECT_EQ(reviewErrorOf(run), ReviewKind::recordingChanged);
        EXPECT_FALSE(Preparation::entryExists(capture_.reportInput()));
        EXPECT_FALSE(hasStagingFolder(capture_.directory));
    }
}

TEST_F(Prepare, ClipReplacedWhileItIsBeingReadIsRefused) {
    // The re-encode goes on reading the file it opened; the recheck sees the new one.
    bool encoding = false;
    int questions = 0;
    // The cancellation callback serves as a hook into the running encode. It returns false
    // throughout, so the run is not cancelled; on the third question it swaps the clip by rename,
    // which gives the path a new file while an already open one keeps its old content.
    const IsCancelled replaceMidway = [&] {
        if (encoding && ++questions == 3) {
            FixtureClip changed = unevenClip();
            changed.times[2] = 0.3;
            writeFixtureClip(temp_.path() / "replacement.mp4", changed);
            fs::rename(temp_.path() / "replacement.mp4", capture_.clipPath());
        }
        return false;
    };
    const auto run = [&] {
        prepare(0.3, 1.1, "note", replaceMidway, [&](Step step) { encoding = step == Step::stagingCreated; });
    };
    EXPECT_EQ(reviewErrorOf(run), ReviewKind::recordingChanged);
    // Fewer than three questions would mean that the swap never took place, and the test would
    // have shown nothing.
    EXPECT_GE(questions, 3);
    EXPECT_FALSE(hasStagingFolder(capture_.directory));
}

// Covers each reported step, including filesWritten: even with all files complete, a cancellation
// must still stop the folder from being renamed into place and remove it.
TEST_F(Prepare, CancellationAtAnyStepLeavesNothingBehind) {
    for (const Step step : {Step::sourceRead, Step::stagingCreated, Step::videoWritten, Step::filesWritten}) {
        SCOPED_TRACE(static_cast<int>(step));
        TemporaryDirectory temp;
        capture_ = makeCapture(temp.path(), unevenClip());
        const auto state = captureState();
        bool cancelled = false;
        // The flag stays set once the chosen step is reached, so later steps cannot clear it and
        // the next question after that step gets the answer true.
        EXPECT_THROW(prepare(
                         0.3, 1.1, "note", [&] { return cancelled; },
                         [&](Step reached) { cancelled = cancelled || reached == step; }),
                     PreparationCancelled);
        EXPECT_EQ(captureState(), state);
    }
}

// The callback answers false 39 times and true on the 40th question, well inside the encoding of a
// 3 s interval. The exact count of 40 shows that the run stops at the first true and does not ask
// again while cleaning up.
TEST_F(Prepare, CancellationDuringTheReencodeLeavesNothingBehind) {
    FixtureClip longer;
    longer.times = steadyTimes(4.0, 30);
    longer.end = 4.0;
    capture_ = makeCapture(temp_.path(), longer);
    const auto state = captureState();
    bool encoding = false;
    int questions = 0;
    bool staged = false;
    EXPECT_THROW(prepare(
                     0.5, 3.5, "note", [&] { return encoding && ++questions >= 40; },
                     [&](Step step) {
                         encoding = step == Step::stagingCreated;
                         staged = staged || encoding;
                     }),
                 PreparationCancelled);
    EXPECT_TRUE(staged);
    EXPECT_EQ(questions, 40);
    EXPECT_EQ(captureState(), state);
}

// An empty folder is the telling case, because a plain POSIX rename replaces an empty directory
// without complaint. The final move must refuse any existing target, here with EEXIST, and the
// staging folder must still be removed.
TEST_F(Prepare, AReportInputAppearingMeanwhileIsNeverReplaced) {
    const auto run = [&] {
        prepare(0.3, 1.1, "note", {}, [&](Step step) {
            if (step == Step::filesWritten) fs::create_directory(capture_.reportInput());
        });
    };
    try {
        run();
        ADD_FAILURE() << "the rename replaced a folder";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.info().code, EEXIST);
    }
    EXPECT_TRUE(fs::is_empty(capture_.reportInput()));
    EXPECT_FALSE(hasStagingFolder(capture_.directory));
}

// After the discard a different interval and note are accepted; without it the second call would
// end in alreadyPrepared.
TEST_F(Prepare, APreparedSelectionCanBeDiscardedAndPreparedAgain) {
    prepare(0.3, 1.1);
    Preparation::discardUnsubmittedSelection(capture_.directory);
    const fs::path folder = prepare(0.2, 1.4, "Revised note.");
    EXPECT_EQ(Preparation::validatedSelection(folder).startSeconds, 0.2);
    EXPECT_EQ(readFile(folder / "intent.txt"), "Revised note.");
}

} // namespace
} // namespace zelvor::testing
