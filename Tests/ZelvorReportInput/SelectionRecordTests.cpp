/*
 * Checks the selection record and the folder it lives in, from single keys up to a whole discard.
 * The first tests encode and decode Preparation::Selection, and then the file helpers are tried
 * alone. For the folder table, wholeClipParts describes a valid report-input folder, a case
 * changes it, writeFolder computes digests and writes four files, and validatedSelection and
 * preparedSelection judge the result. The change must come before writeFolder, or the digests
 * would not cover it. The last folder tests discard selections, including one whose content cannot
 * be deleted.
 */
#include "ReportInputTestSupport.hpp"

#include "ZelvorPlatform/Media/MediaLimits.hpp"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <ostream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvor::testing {
namespace {

// --- the record ---

Preparation::Selection sampleSelection() {
    // The five digests differ, so two swapped fields would show. None of the three times is exact
    // in binary.
    Preparation::Selection selection;
    selection.captureID = "3f2c9a4e-1b7d-4c8e-9a0f-5d6e7f8a9b0c";
    selection.startSeconds = 0.1;
    selection.endSeconds = 5.000001666666667;
    selection.sourceDurationSeconds = 1.0 / 3;
    selection.sourceVideoSHA256 = std::string(64, 'a');
    selection.sourceManifestSHA256 = std::string(64, 'b');
    selection.videoSHA256 = std::string(64, 'c');
    selection.manifestSHA256 = std::string(64, 'd');
    selection.contextSHA256 = std::string(64, 'e');
    selection.permitsPreflightEditing = true;
    return selection;
}

// The key order is part of the format: the text must begin with v, captureID and startSeconds in
// this order and end with the editing flag.
TEST(SelectionRecord, IsCompactInDeclarationOrder) {
    const std::string text = sampleSelection().encoded();
    EXPECT_EQ(text.rfind(R"({"v":1,"captureID":"3f2c9a4e-1b7d-4c8e-9a0f-5d6e7f8a9b0c","startSeconds":0.1,)", 0), 0u)
        << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_NE(text.find(R"("contextSHA256":")" + std::string(64, 'e') + R"(","permitsPreflightEditing":true})"),
              std::string::npos);
    auto older = sampleSelection();
    // An unset flag leaves its key out of the text instead of writing null.
    older.permitsPreflightEditing.reset();
    EXPECT_EQ(older.encoded().find("permitsPreflightEditing"), std::string::npos);
}

TEST(SelectionRecord, DoublesComeBackBitForBit) {
    for (const double value : {0.1, 1.0 / 3, 5.000001666666667, 1e-7, 65.0, 0.4999995, 2.5000016666666667}) {
        auto selection = sampleSelection();
        selection.startSeconds = value;
        // 65.0 gives an end of 195 and the record still decodes: ranges are not checked by decode
        // but when a whole folder is validated.
        selection.endSeconds = value * 3;
        const auto decoded = Preparation::Selection::decode(selection.encoded());
        // Compares the bytes of the two doubles, so a last digit lost in the decimal text would be
        // noticed.
        EXPECT_EQ(std::memcmp(&decoded.startSeconds, &selection.startSeconds, sizeof(double)), 0) << value;
        EXPECT_EQ(decoded, selection);
    }
}

TEST(SelectionRecord, ReadsAnyLayoutAndIgnoresUnknownKeys) {
    Json json = decodeJson(sampleSelection().encoded());
    json["later"] = Json{{"x", 1}};
    EXPECT_EQ(Preparation::Selection::decode(encodeJson(json, JsonStyle::pretty)), sampleSelection());
    // A null flag reads the same as a missing one.
    json["permitsPreflightEditing"] = nullptr;
    EXPECT_FALSE(Preparation::Selection::decode(json.dump()).permitsPreflightEditing.has_value());
}

TEST(SelectionRecord, RequiredKeysAndTypes) {
    const Json good = decodeJson(sampleSelection().encoded());
    for (const char* key :
         {"v", "captureID", "startSeconds", "endSeconds", "sourceDurationSeconds", "sourceVideoSHA256",
          "sourceManifestSHA256", "videoSHA256", "manifestSHA256", "contextSHA256"}) {
        SCOPED_TRACE(key);
        // Both changed records start from a copy of the valid one, so a single key is missing or
        // mistyped. An array is the wrong type for the numbers and for the strings alike.
        Json missing = good;
        missing.erase(key);
        EXPECT_THROW(Preparation::Selection::decode(missing.dump()), JsonError);
        Json wrong = good;
        wrong[key] = Json::array();
        EXPECT_THROW(Preparation::Selection::decode(wrong.dump()), JsonError);
    }
    Json wrongFlag = good;
    wrongFlag["permitsPreflightEditing"] = "yes";
    EXPECT_THROW(Preparation::Selection::decode(wrongFlag.dump()), JsonError);
    EXPECT_THROW(Preparation::Selection::decode("[]"), JsonError);
    // A complete record followed by one stray character is refused as well.
    EXPECT_THROW(Preparation::Selection::decode(good.dump() + "x"), JsonError);
}

// --- file primitives ---

TEST(HashFile, DigestsARegularFile) {
    TemporaryDirectory temp;
    writeFile(temp.path() / "abc", "abc");
    EXPECT_EQ(Preparation::hashFile(temp.path() / "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Regular files of 1 to maximumClipBytes bytes are accepted. The other items made here are an
// invalidRecording, while a missing file is a PlatformError carrying ENOENT, so callers can tell
// the two apart.
TEST(HashFile, ChecksTheItemAndItsSize) {
    TemporaryDirectory temp;
    const fs::path dir = temp.path();
    writeFile(dir / "empty", "");
    writeFile(dir / "one", "x");
    const auto sized = [&](const char* name, std::int64_t size) {
        // ftruncate sets the length without writing data, so even the largest file takes hardly
        // any space on file systems with sparse files.
        UniqueFd fd = openNoFollow(dir / name, O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_EQ(::ftruncate(fd.get(), size), 0);
    };
    sized("largest", MediaLimits::maximumClipBytes);
    sized("too-large", MediaLimits::maximumClipBytes + 1);
    fs::create_symlink(dir / "one", dir / "link");
    fs::create_directory(dir / "folder");
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so hashFile has
    // to turn it down without waiting.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    EXPECT_EQ(Preparation::hashFile(dir / "one").size(), 64u);
    EXPECT_EQ(Preparation::hashFile(dir / "largest").size(), 64u);
    for (const char* name : {"empty", "too-large", "link", "folder", "fifo"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(reviewErrorOf([&] { Preparation::hashFile(dir / name); }), ReviewKind::invalidRecording);
    }
    try {
        Preparation::hashFile(dir / "missing");
        ADD_FAILURE() << "a missing file hashed";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.info().code, ENOENT);
    }
}

TEST(HashFile, AFileGrowingPastTheCapWhileItIsReadFails) {
    TemporaryDirectory temp;
    const fs::path file = temp.path() / "growing";
    {
        UniqueFd fd = openNoFollow(file, O_WRONLY | O_CREAT | O_EXCL, 0600);
        // 10 bytes below the cap, so the size passes when hashing starts; the growth then puts the
        // file 4,096 bytes above it. A look at the size at the start alone would miss this, so the
        // limit has to hold during the reading too.
        ASSERT_EQ(::ftruncate(fd.get(), MediaLimits::maximumClipBytes - 10), 0);
    }
    bool grown = false;
    // The cancellation question comes once per chunk: it is where the file grows.
    const IsCancelled growOnce = [&] {
        if (!grown) {
            grown = true;
            UniqueFd fd = openNoFollow(file, O_WRONLY);
            EXPECT_EQ(::ftruncate(fd.get(), MediaLimits::maximumClipBytes + 4096), 0);
        }
        return false;
    };
    EXPECT_EQ(reviewErrorOf([&] { Preparation::hashFile(file, growOnce); }), ReviewKind::invalidRecording);
    // Without this the test could pass for another reason, with the file not grown.
    EXPECT_TRUE(grown);
}

// Three times 1,048,576 bytes lead to exactly three questions, so reaching the end of the file
// asks nothing more. The limit of 100 in the first callback is not reached; with CancelAfter the
// yes comes at the second chunk.
TEST(HashFile, CancellationIsAskedBeforeEveryChunk) {
    TemporaryDirectory temp;
    {
        UniqueFd fd = openNoFollow(temp.path() / "three", O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_EQ(::ftruncate(fd.get(), 3 * 1'048'576), 0);
    }
    int asked = 0;
    Preparation::hashFile(temp.path() / "three", [&] { return ++asked > 100; });
    EXPECT_EQ(asked, 3);
    CancelAfter cancel{2};
    EXPECT_THROW(Preparation::hashFile(temp.path() / "three", cancel.check()), PreparationCancelled);
}

// The entry itself counts, not what it points to: a symlink to nothing exists too.
TEST(EntryExists, AnyItemCounts) {
    TemporaryDirectory temp;
    const fs::path dir = temp.path();
    writeFile(dir / "file", "x");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "file", dir / "link");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    for (const char* name : {"file", "folder", "link", "dangling"})
        EXPECT_TRUE(Preparation::entryExists(dir / name)) << name;
    EXPECT_FALSE(Preparation::entryExists(dir / "missing"));
}

// A relative or empty path is refused with invalidRecording, and so is a link to a real directory.
// An absolute path with nothing there is a PlatformError.
TEST(ValidateDirectory, OnlyARealDirectory) {
    TemporaryDirectory temp;
    const fs::path dir = temp.path();
    fs::create_directory(dir / "folder");
    fs::create_directory_symlink(dir / "folder", dir / "link");
    writeFile(dir / "file", "x");
    EXPECT_NO_THROW(Preparation::validateDirectory(dir / "folder"));
    for (const fs::path& path : {dir / "link", dir / "file", fs::path("relative/folder"), fs::path()}) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(reviewErrorOf([&] { Preparation::validateDirectory(path); }), ReviewKind::invalidRecording);
    }
    EXPECT_THROW(Preparation::validateDirectory(dir / "missing"), PlatformError);
}

TEST(ManifestObject, VersionAndCaptureId) {
    const auto manifest = [](Json v, Json id) {
        // A discarded Json value stands for a key to leave out, since null would still write the
        // key.
        Json json = {{"other", true}};
        if (!v.is_discarded()) json["v"] = v;
        if (!id.is_discarded()) json["captureId"] = id;
        return json.dump();
    };
    const Json absent = Json(Json::value_t::discarded);
    const std::string id = "3f2c9a4e-1b7d-4c8e-9a0f-5d6e7f8a9b0c";
    // Other keys come through, and the next line shows that an id in upper case is accepted here,
    // although a prepared folder's manifest must spell it as the record does.
    EXPECT_EQ(Preparation::manifestObject(manifest(1, id)).at("other"), true);
    EXPECT_NO_THROW(Preparation::manifestObject(manifest(1, "3F2C9A4E-1B7D-4C8E-9A0F-5D6E7F8A9B0C")));
    // The type of the version counts too: 1.0 is written as a floating-point number and refused,
    // although it equals 1.
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"array", "[1]"},
        {"no version", manifest(absent, id)},
        {"version 2", manifest(2, id)},
        {"version as text", manifest("1", id)},
        {"version as a double", manifest(1.0, id)},
        {"no id", manifest(1, absent)},
        {"id a number", manifest(1, 7)},
        {"id not a UUID", manifest(1, "capture-1")},
        {"id without dashes", manifest(1, "3f2c9a4e1b7d4c8e9a0f5d6e7f8a9b0c")},
        {"id in braces", manifest(1, "{3f2c9a4e-1b7d-4c8e-9a0f-5d6e7f8a9b0c}")},
        {"id with a letter that is not hex", manifest(1, "3f2c9a4e-1b7d-4c8e-9a0f-5d6e7f8a9b0g")},
    };
    for (const auto& [name, bytes] : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(reviewErrorOf([&] { Preparation::manifestObject(bytes); }), ReviewKind::invalidRecording);
    }
    // Text that is not JSON fails with JsonError and not with a review error.
    EXPECT_THROW(Preparation::manifestObject("{not json"), JsonError);
}

// --- a whole report-input folder ---

// The parts of a folder, written with their digests unless a case says otherwise.
struct FolderParts {
    std::string clipBytes;
    Json manifest;
    std::optional<std::string> manifestBytes;
    std::string context = "The save button did nothing.";
    Preparation::Selection selection;
    // Set by cases that test a digest. Otherwise writeFolder overwrites the digests of the clip,
    // manifest and note, and a wrong value put there would be lost.
    bool keepDigests = false;
    std::optional<std::string> selectionBytes;
    // The record padded with spaces to this many bytes.
    std::optional<std::size_t> recordSize;
};

// Selects the clip from 0 to its end, 2.5 s for unevenClip, so the source clip and manifest can
// serve as the folder's own. The digests of the folder's files stay unset here; writeFolder fills
// them in after the case has made its change.
FolderParts wholeClipParts(const CaptureDirectory& capture) {
    FolderParts parts;
    parts.clipBytes = readFile(capture.clipPath());
    parts.manifest = capture.manifest();
    parts.selection.captureID = capture.captureId;
    parts.selection.startSeconds = 0;
    parts.selection.endSeconds = capture.clip.end;
    parts.selection.sourceDurationSeconds = capture.clip.end;
    parts.selection.sourceVideoSHA256 = sha256(parts.clipBytes);
    parts.selection.sourceManifestSHA256 = sha256(readFile(capture.manifestPath()));
    parts.selection.permitsPreflightEditing = true;
    return parts;
}

// The record padded with spaces to exactly `size` bytes.
std::string paddedRecord(const Preparation::Selection& selection, std::size_t size) {
    std::string text = selection.encoded();
    // The spaces go in just before the closing brace, where JSON allows them. size must not be
    // below the record's own length, or the unsigned subtraction would wrap; a 900-byte record
    // padded to 8,192 gets 7,292 spaces.
    text.insert(text.size() - 1, size - text.size(), ' ');
    return text;
}

// Takes parts by value because it fills in digests and the padded record, and the caller's copy
// stays as it was. The parent of folder must exist.
void writeFolder(const fs::path& folder, FolderParts parts) {
    fs::create_directory(folder);
    const std::string manifestBytes = parts.manifestBytes.value_or(encodeJson(parts.manifest, JsonStyle::pretty));
    writeFile(folder / "clip.mp4", parts.clipBytes);
    writeFile(folder / "manifest.json", manifestBytes);
    writeFile(folder / "intent.txt", parts.context);
    // Digests come from the exact bytes written above, so a case that changes the note or the
    // manifest tests its own rule and not a digest mismatch.
    if (!parts.keepDigests) {
        parts.selection.videoSHA256 = sha256(parts.clipBytes);
        parts.selection.manifestSHA256 = sha256(manifestBytes);
        parts.selection.contextSHA256 = sha256(parts.context);
    }
    // Padding comes after the digests are set, since it encodes the selection.
    if (parts.recordSize) parts.selectionBytes = paddedRecord(parts.selection, *parts.recordSize);
    writeFile(folder / "review-selection.json", parts.selectionBytes.value_or(parts.selection.encoded()));
}

// The manifest with a filler key sized so its pretty form has exactly `size` bytes.
std::string paddedManifest(Json manifest, std::size_t size) {
    // The size is measured with the key present but empty, so its quotes, comma and indentation
    // are counted. One f adds exactly one byte, as it needs no escape. A filler left by an earlier
    // call is reset here, so padding the same manifest twice works.
    manifest["filler"] = "";
    const std::size_t base = encodeJson(manifest, JsonStyle::pretty).size();
    manifest["filler"] = std::string(size - base, 'f');
    return encodeJson(manifest, JsonStyle::pretty);
}

std::string emoji(int count) {
    std::string text;
    // Four bytes in UTF-8 per character, so 1,000 of them are 4,000 bytes but exactly 2,000 UTF-16
    // units.
    for (int i = 0; i < count; ++i) text += "\xF0\x9F\x98\x80"; // U+1F600, two UTF-16 units
    return text;
}

struct BoundaryCase {
    const char* name;
    std::function<void(FolderParts&, const fs::path& folder)> change;
    bool accepted;
};

// Test names carry the case name; the value says no more.
inline void PrintTo(const BoundaryCase& c, std::ostream* out) { *out << c.name; }

// The interval [start, start + length] with a manifest that agrees with it.
void setInterval(FolderParts& parts, double start, double length) {
    parts.selection.startSeconds = start;
    parts.selection.endSeconds = start + length;
    parts.manifest["actualSeconds"] = length;
}

// Several limits are tried on both sides: a record of 8,192 bytes passes and 8,193 fails, a
// manifest of 32,768 bytes passes and 32,769 fails. An interval half a microsecond short of 0.5 s
// passes, and one 1.5 microseconds short fails. With the 2.5 s selection, an actualSeconds of
// 2.5019 passes and 2.4979 fails.
std::vector<BoundaryCase> boundaryCases() {
    using P = FolderParts;
    using Path = const fs::path&;
    return {
        {"Valid", [](P&, Path) {}, true},
        {"RecordOfZeroBytes", [](P& p, Path) { p.selectionBytes = ""; }, false},
        {"RecordOf8192Bytes", [](P& p, Path) { p.recordSize = 8'192; }, true},
        {"RecordOf8193Bytes", [](P& p, Path) { p.recordSize = 8'193; }, false},
        {"RecordMissingAKey",
         [](P& p, Path) {
             Json json = decodeJson(p.selection.encoded());
             json.erase("sourceManifestSHA256");
             p.selectionBytes = json.dump();
         },
         false},
        {"RecordVersion2", [](P& p, Path) { p.selection.v = 2; }, false},
        {"OlderRecordWithoutEditingFlag", [](P& p, Path) { p.selection.permitsPreflightEditing.reset(); }, true},
        {"EmptyNote", [](P& p, Path) { p.context.clear(); }, true},
        {"NoteOf2000Units", [](P& p, Path) { p.context = emoji(1000); }, true},
        {"NoteOf2001Units", [](P& p, Path) { p.context = emoji(1000) + "a"; }, false},
        {"NoteOf32001Bytes", [](P& p, Path) { p.context = std::string(32'001, 'a'); }, false},
        {"NoteNotUtf8", [](P& p, Path) { p.context = "caf\xE9"; }, false},
        {"NoteWithAnEncodedSurrogate", [](P& p, Path) { p.context = "\xED\xA0\x80"; }, false},
        {"IntervalOf0_4999995", [](P& p, Path) { setInterval(p, 0.5, 0.4999995); }, true},
        {"IntervalOf0_4999985", [](P& p, Path) { setInterval(p, 0.5, 0.4999985); }, false},
        {"NegativeStart", [](P& p, Path) { setInterval(p, -0.1, 1.0); }, false},
        {"SourceDuration65", [](P& p, Path) { p.selection.sourceDurationSeconds = 65.0; }, true},
        {"SourceDuration65_01", [](P& p, Path) { p.selection.sourceDurationSeconds = 65.01; }, false},
        {"EndBeyondTheSource", [](P& p, Path) { p.selection.endSeconds = p.selection.sourceDurationSeconds + 0.001; },
         false},
        {"ActualSecondsOff0_0019",
         [](P& p, Path) { p.manifest["actualSeconds"] = p.selection.endSeconds - p.selection.startSeconds + 0.0019; },
         true},
        {"ActualSecondsOff0_0021",
         [](P& p, Path) { p.manifest["actualSeconds"] = p.selection.endSeconds - p.selection.startSeconds - 0.0021; },
         false},
        {"ActualSecondsMissing", [](P& p, Path) { p.manifest.erase("actualSeconds"); }, false},
        {"ActualSecondsText", [](P& p, Path) { p.manifest["actualSeconds"] = "2.5"; }, false},
        {"ManifestOf32768Bytes", [](P& p, Path) { p.manifestBytes = paddedManifest(p.manifest, 32'768); }, true},
        {"ManifestOf32769Bytes", [](P& p, Path) { p.manifestBytes = paddedManifest(p.manifest, 32'769); }, false},
        {"ManifestOfZeroBytes", [](P& p, Path) { p.manifestBytes = ""; }, false},
        {"ManifestOfAnotherCapture",
         [](P& p, Path) { p.manifest["captureId"] = "3f2c9a4e-1b7d-4c8e-9a0f-5d6e7f8a9b0c"; }, false},
        {"ManifestIdInUpperCase",
         [](P& p, Path) {
             // The id keeps its value but not its spelling: the folder's manifest has to match the
             // record letter for letter. The cast to unsigned char is needed because toupper is
             // undefined for negative char values.
             std::string upper = p.selection.captureID;
             for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
             p.manifest["captureId"] = upper;
         },
         false},
        {"ManifestVersion2", [](P& p, Path) { p.manifest["v"] = 2; }, false},
        {"ManifestDigestWrong",
         [](P& p, Path) {
             // With keepDigests set, the other two digests have to be filled in by hand, so the
             // manifest's is the one that does not match.
             p.keepDigests = true;
             p.selection.videoSHA256 = sha256(p.clipBytes);
             p.selection.contextSHA256 = sha256(p.context);
             p.selection.manifestSHA256 = sha256("other");
         },
         false},
        {"NoteDigestWrong",
         [](P& p, Path) {
             p.keepDigests = true;
             p.selection.videoSHA256 = sha256(p.clipBytes);
             // Same style as writeFolder uses; another layout would give other bytes and a second
             // wrong digest.
             p.selection.manifestSHA256 = sha256(encodeJson(p.manifest, JsonStyle::pretty));
             p.selection.contextSHA256 = sha256(p.context + " ");
         },
         false},
        {"VideoDigestInUpperCase",
         [](P& p, Path) {
             // The hex digits name the right digest, but the comparison is by text and the upper
             // case makes it fail.
             p.keepDigests = true;
             std::string upper = sha256(p.clipBytes);
             for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
             p.selection.videoSHA256 = upper;
             p.selection.manifestSHA256 = sha256(encodeJson(p.manifest, JsonStyle::pretty));
             p.selection.contextSHA256 = sha256(p.context);
         },
         false},
        {"EmptyClip", [](P& p, Path) { p.clipBytes.clear(); }, false},
    };
}

class ValidationBoundaries : public ::testing::TestWithParam<BoundaryCase> {
protected:
    void SetUp() override { capture_ = makeCapture(temp_.path(), unevenClip()); }
    TemporaryDirectory temp_;
    CaptureDirectory capture_;
};

TEST_P(ValidationBoundaries, Table) {
    const BoundaryCase& c = GetParam();
    FolderParts parts = wholeClipParts(capture_);
    c.change(parts, capture_.reportInput());
    writeFolder(capture_.reportInput(), parts);

    if (c.accepted) {
        const auto selection = Preparation::validatedSelection(capture_.reportInput());
        EXPECT_EQ(selection.captureID, capture_.captureId);
        EXPECT_EQ(Preparation::preparedSelection(capture_.directory), selection);
    } else {
        EXPECT_EQ(reviewErrorOf([&] { Preparation::validatedSelection(capture_.reportInput()); }),
                  ReviewKind::invalidPreparedCapture);
    }
}

INSTANTIATE_TEST_SUITE_P(Validation, ValidationBoundaries, ::testing::ValuesIn(boundaryCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Starts each test with a 2.5 s capture and a valid folder for the whole of it, so a refusal comes
// from what the test changes.
class PreparedFolder : public ::testing::Test {
protected:
    void SetUp() override {
        capture_ = makeCapture(temp_.path(), unevenClip());
        writeFolder(capture_.reportInput(), wholeClipParts(capture_));
    }
    TemporaryDirectory temp_;
    CaptureDirectory capture_;
};

// Moves one file out at a time. A link to the moved file leads to the right bytes and is still
// refused, so links do not count as files. The file is then put back and the folder validated
// again, which shows that the next round starts from a valid folder.
TEST_F(PreparedFolder, FilesThatAreLinksOrMissingAreRefused) {
    for (const char* name : {"clip.mp4", "manifest.json", "intent.txt", "review-selection.json"}) {
        SCOPED_TRACE(name);
        const fs::path file = capture_.reportInput() / name;
        fs::rename(file, temp_.path() / name);
        EXPECT_EQ(reviewErrorOf([&] { Preparation::validatedSelection(capture_.reportInput()); }),
                  ReviewKind::invalidPreparedCapture);
        fs::create_symlink(temp_.path() / name, file);
        EXPECT_EQ(reviewErrorOf([&] { Preparation::validatedSelection(capture_.reportInput()); }),
                  ReviewKind::invalidPreparedCapture);
        fs::remove(file);
        fs::rename(temp_.path() / name, file);
        EXPECT_NO_THROW(Preparation::validatedSelection(capture_.reportInput()));
    }
}

TEST_F(PreparedFolder, ReportInputAsAFileOrALink) {
    const fs::path reportInput = capture_.reportInput();
    const fs::path elsewhere = temp_.path() / "elsewhere";
    fs::rename(reportInput, elsewhere);
    // The folder is valid at its new place, so the refusal below is due to the link alone.
    ASSERT_NO_THROW(Preparation::validatedSelection(elsewhere));

    fs::create_directory_symlink(elsewhere, reportInput);
    EXPECT_EQ(reviewErrorOf([&] { Preparation::preparedSelection(capture_.directory); }),
              ReviewKind::invalidPreparedCapture);
    fs::remove(reportInput);

    fs::create_symlink(temp_.path() / "nowhere", reportInput);
    // A dangling link still counts as an entry, so it is an invalid folder and not a missing one.
    EXPECT_TRUE(Preparation::entryExists(reportInput));
    EXPECT_EQ(reviewErrorOf([&] { Preparation::preparedSelection(capture_.directory); }),
              ReviewKind::invalidPreparedCapture);
    fs::remove(reportInput);

    writeFile(reportInput, "not a folder");
    EXPECT_EQ(reviewErrorOf([&] { Preparation::preparedSelection(capture_.directory); }),
              ReviewKind::invalidPreparedCapture);
    fs::remove(reportInput);

    // Nothing at all under the name is no error: it means that no selection has been prepared.
    EXPECT_EQ(Preparation::preparedSelection(capture_.directory), std::nullopt);
}

// Same rules as validateDirectory: a link or a relative path is an invalidRecording, and a missing
// directory is a PlatformError.
TEST_F(PreparedFolder, CaptureDirectoryMustBeARealDirectory) {
    const fs::path link = temp_.path() / "link-to-capture";
    fs::create_directory_symlink(capture_.directory, link);
    EXPECT_EQ(reviewErrorOf([&] { Preparation::preparedSelection(link); }), ReviewKind::invalidRecording);
    EXPECT_EQ(reviewErrorOf([&] { Preparation::preparedSelection(fs::path(capture_.captureId)); }),
              ReviewKind::invalidRecording);
    EXPECT_THROW(Preparation::preparedSelection(temp_.path() / "missing"), PlatformError);
}

TEST_F(PreparedFolder, FolderCopiedFromAnotherCapture) {
    const CaptureDirectory other = makeCapture(temp_.path(), unevenClip());
    fs::copy(capture_.reportInput(), other.reportInput(), fs::copy_options::recursive);
    // Consistent in itself, but it names the first capture.
    EXPECT_NO_THROW(Preparation::validatedSelection(other.reportInput()));
    // preparedSelection also compares the record with the capture around it, which
    // validatedSelection does not do.
    EXPECT_EQ(reviewErrorOf([&] { Preparation::preparedSelection(other.directory); }),
              ReviewKind::invalidPreparedCapture);
}

// The limit of 32,768 bytes holds for the capture's own manifest too, but here the error is
// invalidRecording, since the recording is at fault and not the folder. The accepted manifest
// differs from the one the selection was made from, so its digest is not compared again.
TEST_F(PreparedFolder, CaptureManifestIsCheckedToo) {
    writeFile(capture_.manifestPath(), paddedManifest(capture_.manifest(), 32'769));
    EXPECT_EQ(reviewErrorOf([&] { Preparation::preparedSelection(capture_.directory); }), ReviewKind::invalidRecording);
    writeFile(capture_.manifestPath(), paddedManifest(capture_.manifest(), 32'768));
    EXPECT_NO_THROW(Preparation::preparedSelection(capture_.directory));
}

// sourceVideoSHA256 records the clip the selection was made from. Reading the folder does not
// compare the capture's clip with it again; the folder holds its own copy.
TEST_F(PreparedFolder, SourceChangesLaterDoNotMatter) {
    writeFile(capture_.clipPath(), "replaced");
    EXPECT_NO_THROW(Preparation::preparedSelection(capture_.directory));
}

TEST_F(PreparedFolder, CancellationWhileHashingIsNotAnInvalidFolder) {
    // Says yes from the first question; the cancelled read must keep its own exception and not
    // turn into invalidPreparedCapture.
    const IsCancelled cancelled = [] { return true; };
    EXPECT_THROW(Preparation::validatedSelection(capture_.reportInput(), cancelled), PreparationCancelled);
    EXPECT_THROW(Preparation::preparedSelection(capture_.directory, cancelled), PreparationCancelled);
}

TEST_F(PreparedFolder, EditingAllowedOnlyBeforeAHostedSubmission) {
    auto selection = *Preparation::preparedSelection(capture_.directory);
    EXPECT_TRUE(Preparation::editingAllowed(capture_.directory, selection));

    // Records without the flag are treated like records that forbid editing.
    auto older = selection;
    older.permitsPreflightEditing.reset();
    EXPECT_FALSE(Preparation::editingAllowed(capture_.directory, older));
    older.permitsPreflightEditing = false;
    EXPECT_FALSE(Preparation::editingAllowed(capture_.directory, older));

    for (const char* marker : {"hosted-submission-started.json", "hosted.json"}) {
        SCOPED_TRACE(marker);
        writeFile(capture_.directory / marker, ""); // only existence counts, not content
        EXPECT_FALSE(Preparation::editingAllowed(capture_.directory, selection));
        fs::remove(capture_.directory / marker);
        // A dangling link as marker blocks editing as well, so a marker is looked for without
        // following it.
        fs::create_symlink(temp_.path() / "nowhere", capture_.directory / marker);
        EXPECT_FALSE(Preparation::editingAllowed(capture_.directory, selection));
        fs::remove(capture_.directory / marker);
    }
    EXPECT_TRUE(Preparation::editingAllowed(capture_.directory, selection));
}

TEST_F(PreparedFolder, DiscardRemovesOnlyAnUnsubmittedReportInput) {
    // A capture with a hosted marker keeps its folder; the refusal comes before the folder is
    // touched.
    writeFile(capture_.directory / "hosted.json", "{}");
    EXPECT_EQ(reviewErrorOf([&] { Preparation::discardUnsubmittedSelection(capture_.directory); }),
              ReviewKind::alreadyPrepared);
    EXPECT_TRUE(fs::exists(capture_.reportInput()));
    fs::remove(capture_.directory / "hosted.json");

    const auto before = entryNames(capture_.directory);
    Preparation::discardUnsubmittedSelection(capture_.directory);
    // The listing after the discard has to be the old one minus report-input, so leftovers under
    // other names would show as well.
    auto expected = before;
    expected.erase(std::find(expected.begin(), expected.end(), "report-input"));
    EXPECT_EQ(entryNames(capture_.directory), expected);

    EXPECT_EQ(reviewErrorOf([&] { Preparation::discardUnsubmittedSelection(capture_.directory); }),
              ReviewKind::alreadyPrepared);
}

// A file in a folder of its own that nobody can remove until release(): the
// immutable flag where the filesystem and the user may set it, otherwise a
// read-only folder (which stops everyone but root). Both are held by
// descriptor, so they follow the folder when it is renamed.
class RemovalBlock {
public:
    // The file is created before the folder is locked, because a read-only folder takes no new
    // entries.
    explicit RemovalBlock(const fs::path& folder) {
        fs::create_directory(folder);
        writeFile(folder / "stuck", "x");
        file_ = ::open((folder / "stuck").c_str(), O_RDONLY);
        folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        // Reads the current flags first so that setting one keeps the others. Either call can
        // fail, on file systems without such flags or for users without the privilege; immutable_
        // then stays false.
        if (::ioctl(file_, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            immutable_ = ::ioctl(file_, FS_IOC_SETFLAGS, &flags) == 0;
        }
        // Mode 0500 allows listing and entering but not removing entries. Root is not bound by it,
        // so for root without the immutable flag the block stays inactive.
        if (!immutable_ && ::geteuid() != 0) readOnly_ = ::fchmod(folder_, 0500) == 0;
    }
    ~RemovalBlock() {
        // Unlocking needs the open descriptors, so release runs before they are closed. A lock
        // left in place would also keep the temporary directory from being deleted.
        release();
        ::close(file_);
        ::close(folder_);
    }
    RemovalBlock(const RemovalBlock&) = delete;
    RemovalBlock& operator=(const RemovalBlock&) = delete;

    bool active() const { return immutable_ || readOnly_; }
    // Can be called more than once: a lock is undone only while its flag is set, and the
    // destructor calls this again.
    void release() {
        if (immutable_) {
            int flags = 0;
            ::ioctl(file_, FS_IOC_GETFLAGS, &flags);
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(file_, FS_IOC_SETFLAGS, &flags);
            immutable_ = false;
        }
        if (readOnly_) {
            ::fchmod(folder_, 0700);
            readOnly_ = false;
        }
    }

private:
    int file_ = -1;
    int folder_ = -1;
    bool immutable_ = false;
    bool readOnly_ = false;
};

std::vector<std::string> discardedRemains(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& name : entryNames(directory))
        if (name.rfind(".discarded-report-input-", 0) == 0) names.push_back(name);
    return names;
}

TEST_F(PreparedFolder, ADiscardWhoseRemovalStopsHalfWayStillLeavesNoReportInput) {
    // The stuck file sits one level down in report-input, so deleting the whole tree cannot
    // finish.
    RemovalBlock block(capture_.reportInput() / "blocked");
    if (!block.active()) GTEST_SKIP() << "no way here to make a file that cannot be removed";
    ASSERT_NO_THROW(Preparation::validatedSelection(capture_.reportInput())) << "readers ignore the extra folder";

    // Discarding succeeds all the same: report-input is gone under its own name, and what cannot
    // be deleted stays under a hidden one.
    EXPECT_NO_THROW(Preparation::discardUnsubmittedSelection(capture_.directory));
    EXPECT_FALSE(Preparation::entryExists(capture_.reportInput()));
    EXPECT_EQ(Preparation::preparedSelection(capture_.directory), std::nullopt);
    EXPECT_EQ(discardedRemains(capture_.directory).size(), 1u) << "what could not go stays hidden";

    // The remains block nothing: a new selection is prepared, read and discarded.
    const fs::path folder = Preparation::prepare(capture_.directory, 0.3, 1.1, "Again.");
    EXPECT_EQ(Preparation::validatedSelection(folder).startSeconds, 0.3);
    EXPECT_EQ(discardedRemains(capture_.directory).size(), 1u);
    // The old remains are still locked, and this discard must not fail over them.
    Preparation::discardUnsubmittedSelection(capture_.directory);
    EXPECT_FALSE(Preparation::entryExists(capture_.reportInput()));

    // Once they can go, the next discard takes them along.
    block.release();
    Preparation::prepare(capture_.directory, 0.3, 1.1, "Once more.");
    Preparation::discardUnsubmittedSelection(capture_.directory);
    // A full listing, so neither remains nor a staging folder may be left.
    EXPECT_EQ(entryNames(capture_.directory), (std::vector<std::string>{"clip.mp4", "manifest.json"}));
}

TEST_F(PreparedFolder, DiscardLeavesAnInvalidFolderAlone) {
    // The note no longer fits its digest. Discarding validates the folder first and leaves the
    // clip in place when that fails.
    writeFile(capture_.reportInput() / "intent.txt", "changed");
    EXPECT_EQ(reviewErrorOf([&] { Preparation::discardUnsubmittedSelection(capture_.directory); }),
              ReviewKind::invalidPreparedCapture);
    EXPECT_TRUE(fs::exists(capture_.reportInput() / "clip.mp4"));
}

// Pins the exact wording, so a change to these texts has to be made here as well.
TEST(ReviewErrors, Messages) {
    EXPECT_STREQ(CaptureReviewError(ReviewKind::invalidRecording).what(),
                 "This saved recording could not be read. Your original clip is still on this computer.");
    EXPECT_STREQ(CaptureReviewError(ReviewKind::alreadyPrepared).what(),
                 "This clip already has a report selection. Retry it with the same trim and note.");
}

} // namespace
} // namespace zelvor::testing
