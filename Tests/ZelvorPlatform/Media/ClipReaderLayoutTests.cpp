// Damaged clips the recorder never writes are refused before the demuxer
// builds anything from what their boxes claim.

#include "Support/ClipFixture.hpp"
#include "ZelvorPlatform/TemporaryTree.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Media/ClipReader.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/mem.h>
}

namespace zelvor::testing {
namespace {

namespace fs = std::filesystem;

// MP4 stores its integers with the most significant byte first, whatever the host's order:
// 0x05000000 becomes the bytes 05 00 00 00.
std::string be32(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

std::uint32_t readBe32(const std::string& bytes, std::size_t at) {
    // char may be signed, so each byte goes through unsigned char. Otherwise 0xFF would widen to
    // all ones and overwrite the higher bytes.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           static_cast<unsigned char>(bytes[at + 3]);
}

// The size field counts its own 8 bytes of header, so "dcom" with the payload "zlib" has size 12.
// The type must be exactly four characters.
std::string box(std::string_view type, const std::string& payload) {
    return be32(static_cast<std::uint32_t>(8 + payload.size())) + std::string(type) + payload;
}

// One version byte and three flag bytes precede the payload, so the first field of a full box lies
// 12 bytes from its start.
std::string fullBox(std::string_view type, std::uint32_t versionAndFlags, const std::string& payload) {
    return box(type, be32(versionAndFlags) + payload);
}

// The bytes of a small clip with 32-bit box sizes, edited in place.
class ClipBytes {
public:
    explicit ClipBytes(std::string bytes) : bytes_(std::move(bytes)) {}

    // Offsets of the boxes along a path of types from the top level, each the
    // first of its type among its parent's children.
    std::vector<std::size_t> path(const std::vector<std::string>& types) const {
        std::vector<std::size_t> offsets;
        std::size_t begin = 0;
        std::size_t end = bytes_.size();
        for (const std::string& type : types) {
            // Steps from sibling to sibling by their sizes, within the parent's range. This needs
            // real 32-bit sizes, as a size of 0 would never move on.
            std::size_t at = begin;
            while (at + 8 <= end && bytes_.compare(at + 4, 4, type) != 0) at += readBe32(bytes_, at);
            if (at + 8 > end) throw std::runtime_error("no box " + type);
            offsets.push_back(at);
            // Children are taken to start right after the 8-byte header. That fits plain
            // containers such as moov or stbl, but not stsd, whose entries the callers reach by
            // adding an offset themselves.
            begin = at + 8;
            end = at + readBe32(bytes_, at);
        }
        return offsets;
    }
    std::size_t find(const std::vector<std::string>& types) const { return path(types).back(); }

    // Puts a box at the end of the last box of the path, growing every box on it.
    void insertAtEnd(const std::vector<std::string>& types, const std::string& child) {
        insertAtEndOf(path(types), child);
    }
    // Takes the offsets from the outermost box to the innermost. The child goes in at the end of
    // the innermost, behind every header on the path, so the offsets stay valid while the sizes
    // are patched.
    void insertAtEndOf(const std::vector<std::size_t>& containers, const std::string& child) {
        // Read before any size grows, because the end of the innermost box is the insertion point.
        const std::size_t at = containers.back() + readBe32(bytes_, containers.back());
        bytes_.insert(at, child);
        for (const std::size_t container : containers)
            setBe32(container, readBe32(bytes_, container) + static_cast<std::uint32_t>(child.size()));
    }
    void append(const std::string& tail) { bytes_ += tail; }
    void setBe32(std::size_t at, std::uint32_t value) { bytes_.replace(at, 4, be32(value)); }
    // Overwrites as many bytes as it is given, so no box size changes.
    void replaceAt(std::size_t at, const std::string& with) { bytes_.replace(at, with.size(), with); }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

const std::vector<std::string> kSampleTable = {"moov", "trak", "mdia", "minf", "stbl"};

std::vector<std::string> inSampleTable(const std::string& type) {
    std::vector<std::string> path = kSampleTable;
    path.push_back(type);
    return path;
}

// A fragment that claims 0x05000000 samples of the clip's track.
std::string hostileFragment() {
    const std::string header = fullBox("mfhd", 0, be32(1));
    const std::string trackHeader = fullBox("tfhd", 0x020000, be32(1));
    // With flags of 0 the run lists no fields per sample, so the box is complete at 16 bytes while
    // it claims 83,886,080 samples.
    const std::string run = fullBox("trun", 0, be32(0x05000000));
    return box("moof", header + box("traf", trackHeader + run));
}

// This box announces that fragments may follow. The cases use it with a fragment and alone, and a
// fragment without it, and each must be refused.
std::string movieExtends() { return box("mvex", fullBox("trex", 0, be32(1) + be32(1) + be32(0) + be32(0) + be32(0))); }

struct DamageCase {
    const char* name;
    std::function<void(ClipBytes&)> damage;
    ClipReadError::Kind refusal;
};

// Test names carry the case name; the value says no more.
void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

std::vector<DamageCase> damageCases() {
    using Kind = ClipReadError::Kind;
    // Boxes refused for being there at all, such as fragments, give unsupportedLayout, and counts
    // that are too large give exceedsLimits. In a full box the entry count lies at offset 12. In
    // stsz a common sample size comes first, which moves the count to 16, and in stsc the first
    // entry starts at 16 with its samples per chunk at 20. The last case has no room for a count,
    // so it fails as layout.
    return {
        {"AFragmentClaimingMillionsOfSamples",
         [](ClipBytes& clip) {
             clip.insertAtEnd({"moov"}, movieExtends());
             clip.append(hostileFragment());
         },
         Kind::unsupportedLayout},
        {"AFragmentWithoutMovieExtends", [](ClipBytes& clip) { clip.append(hostileFragment()); },
         Kind::unsupportedLayout},
        {"MovieExtendsAlone", [](ClipBytes& clip) { clip.insertAtEnd({"moov"}, movieExtends()); },
         Kind::unsupportedLayout},
        {"ASegmentIndex",
         [](ClipBytes& clip) { clip.append(fullBox("sidx", 0, be32(1) + be32(600000) + std::string(12, '\0'))); },
         Kind::unsupportedLayout},
        {"ACompressedMovie",
         [](ClipBytes& clip) {
             // A box of 12 bytes that claims an unpacked size of 1 GiB.
             clip.insertAtEnd({"moov"}, box("cmov", box("dcom", "zlib") + box("cmvd", be32(1u << 30))));
         },
         Kind::unsupportedLayout},
        {"SampleSizesClaimingMillionsOfSamples",
         [](ClipBytes& clip) { clip.setBe32(clip.find(inSampleTable("stsz")) + 16, 0x05000000); }, Kind::exceedsLimits},
        {"SampleTimesClaimingMillionsOfEntries",
         [](ClipBytes& clip) { clip.setBe32(clip.find(inSampleTable("stts")) + 12, 0x05000000); }, Kind::exceedsLimits},
        {"ChunkOffsetsClaimingMillionsOfEntries",
         [](ClipBytes& clip) { clip.setBe32(clip.find(inSampleTable("stco")) + 12, 0x05000000); }, Kind::exceedsLimits},
        {"AChunkRunClaimingBillionsOfSamples",
         [](ClipBytes& clip) { clip.setBe32(clip.find(inSampleTable("stsc")) + 20, 0xFFFFFFFF); }, Kind::exceedsLimits},
        {"AnEditListClaimingMillionsOfEdits",
         [](ClipBytes& clip) {
             clip.insertAtEnd({"moov", "trak"}, box("edts", fullBox("elst", 0, be32(0x05000000))));
         },
         Kind::exceedsLimits},
        {"ATableOutsideTheMovie", [](ClipBytes& clip) { clip.append(fullBox("stsz", 0, be32(0) + be32(0x05000000))); },
         Kind::exceedsLimits},
        {"ATableInUserData",
         [](ClipBytes& clip) {
             // Lies outside any track, so a check that looked only along the path to the sample
             // table would miss it.
             clip.insertAtEnd({"moov"}, box("udta", fullBox("stsz", 0, be32(0) + be32(0x05000000))));
         },
         Kind::exceedsLimits},
        {"ATableHiddenInTheSampleDescription",
         [](ClipBytes& clip) {
             std::vector<std::size_t> entry = clip.path(inSampleTable("stsd"));
             entry.push_back(entry.back() + 16); // the first sample entry, after version, flags and count
             // The entry is the last offset on the path, so it grows together with every box
             // around it and the nesting stays consistent.
             clip.insertAtEndOf(entry, fullBox("stsz", 0, be32(0) + be32(0x05000000)));
         },
         Kind::exceedsLimits},
        {"ATableHiddenInASampleEntryOfAnotherCodec",
         [](ClipBytes& clip) {
             std::vector<std::size_t> entry = clip.path(inSampleTable("stsd"));
             entry.push_back(entry.back() + 16);
             // The type follows the 4-byte size. The hidden table is the same as in the case
             // before, but under this entry type the refusal is of another kind.
             clip.replaceAt(entry.back() + 4, "mp4v");
             clip.insertAtEndOf(entry, fullBox("stsz", 0, be32(0) + be32(0x05000000)));
         },
         Kind::unsupportedLayout},
        {"NineTracks",
         [](ClipBytes& clip) {
             const std::size_t track = clip.find({"moov", "trak"});
             // Copied before anything is inserted. Eight copies and the original make nine tracks.
             const std::string copy = clip.bytes().substr(track, readBe32(clip.bytes(), track));
             for (int i = 0; i < 8; ++i) clip.insertAtEnd({"moov"}, copy);
         },
         Kind::unsupportedLayout},
        {"ATableTooShortForItsCount", [](ClipBytes& clip) { clip.insertAtEnd({"moov"}, box("udta", box("stco", ""))); },
         Kind::unsupportedLayout},
    };
}

// While it lives, no single allocation of FFmpeg's may exceed 64 MiB, so a
// demuxer building a table from a hostile count fails instead of succeeding.
class AllocationCap {
public:
    // The limit holds for the whole process, hence the destructor that sets it back to INT_MAX. 64
    // MiB is less than 0x05000000 entries would take even at one byte each.
    AllocationCap() { av_max_alloc(64 << 20); }
    ~AllocationCap() { av_max_alloc(INT_MAX); }
    // A copy's destructor would lift the cap while the original still lives.
    AllocationCap(const AllocationCap&) = delete;
    AllocationCap& operator=(const AllocationCap&) = delete;
};

class LayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        FixtureClip clip;
        // The tiny picture and only five samples keep the file small enough for the size check in
        // the damage test.
        clip.width = 16;
        clip.height = 16;
        clip.times = {0, 0.1, 0.2, 0.3, 0.4};
        clip.end = 0.5;
        writeFixtureClip(dir_ / "clip.mp4", clip);
    }

    std::string readBytes(const fs::path& path) const {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Only the file name is used, so the file lands in the tree's root, which is also dir_.
    void writeBytes(const fs::path& path, const std::string& bytes) const { tree_.write(path.filename(), bytes); }

    test::TemporaryTree tree_;
    // Declared after tree_ because members are initialised in order and this one reads the tree's
    // root.
    const fs::path dir_ = tree_.root();
};

class DamagedClip : public LayoutTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedClip, IsRefusedBeforeTheDemuxerAllocates) {
    ClipBytes clip(readBytes(dir_ / "clip.mp4"));
    GetParam().damage(clip);
    ASSERT_LT(clip.bytes().size(), 16'384u) << "the damaged clip stays a few kilobytes";
    writeBytes(dir_ / "damaged.mp4", clip.bytes());

    // Set only once the damaged file is written, so it covers just the attempt to open it.
    const AllocationCap cap;
    try {
        ClipReader reader(dir_ / "damaged.mp4");
        ADD_FAILURE() << "the damaged clip was opened";
    } catch (const ClipReadError& error) {
        // Handlers are tried in order, so this one has to stand before the one for std::exception.
        // The kind shows which check refused the clip, not just that opening failed.
        EXPECT_EQ(error.kind(), GetParam().refusal) << error.what();
        EXPECT_EQ(error.info().domain, kClipReaderErrorDomain);
    } catch (const std::exception& error) {
        // Any other exception means the clip got past the layout checks and failed further on.
        ADD_FAILURE() << "not refused before the demuxer ran: " << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(ClipReader, DamagedClip, ::testing::ValuesIn(damageCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The counterpart to the damaged clips: it shows that neither the cap nor the fixture itself is
// what makes those fail.
TEST_F(LayoutTest, TheUndamagedFixtureOpensUnderTheSameCap) {
    const AllocationCap cap;
    ClipReader reader(dir_ / "clip.mp4");
    PacketPtr packet = allocatePacket();
    int samples = 0;
    while (reader.readSample(*packet)) ++samples;
    EXPECT_EQ(samples, 5);
}

// Parameter sets and other payloads are arbitrary bytes: spelling a table's
// type inside one is no table.
TEST_F(LayoutTest, ADescriptionWhoseBytesSpellATableTypeOpens) {
    ClipBytes clip(readBytes(dir_ / "clip.mp4"));
    std::vector<std::size_t> entry = clip.path(inSampleTable("stsd"));
    entry.push_back(entry.back() + 16);
    // The payload's first four bytes read "stsz" where pasp keeps a number. A check that searched
    // the raw bytes for type names would refuse this clip, while one that walks box by box opens
    // it.
    clip.insertAtEndOf(entry, box("pasp", "stsz" + be32(1)));
    writeBytes(dir_ / "spelled.mp4", clip.bytes());

    const AllocationCap cap;
    ClipReader reader(dir_ / "spelled.mp4");
    PacketPtr packet = allocatePacket();
    int samples = 0;
    while (reader.readSample(*packet)) ++samples;
    EXPECT_EQ(samples, 5);
}

TEST_F(LayoutTest, AFileLargerThanAClipMayBeIsRefused) {
    fs::copy_file(dir_ / "clip.mp4", dir_ / "large.mp4");
    // One byte more than 128 MiB. The front of the file is still the valid clip, so the size alone
    // is the reason to refuse it.
    fs::resize_file(dir_ / "large.mp4", 134'217'729); // sparse: costs no disk
    try {
        ClipReader reader(dir_ / "large.mp4");
        ADD_FAILURE() << "opened";
    } catch (const ClipReadError& error) {
        EXPECT_EQ(error.kind(), ClipReadError::Kind::exceedsLimits);
    }
}

TEST(ClipTrack, TheEndOfAHostileEditListIsComputedWithoutOverflow) {
    ClipTrack track;
    track.timeBase = AVRational{1, 600000};
    track.startTicks = std::numeric_limits<std::int64_t>::max();
    track.durationTicks = std::numeric_limits<std::int64_t>::max();
    // The sum of both values does not fit in 64 bits, so they have to be turned into doubles
    // before they are added.
    EXPECT_DOUBLE_EQ(track.endSeconds(), 2.0 * 9223372036854775807.0 / 600000);
    track.startTicks = std::numeric_limits<std::int64_t>::min();
    track.durationTicks = -1;
    // The lowest value minus 1 would overflow downwards. As a double the 1 is lost to rounding, so
    // the expected value leaves it out.
    EXPECT_DOUBLE_EQ(track.endSeconds(), -9223372036854775808.0 / 600000);
}

} // namespace
} // namespace zelvor::testing
