#include "ZelvorPlatform/Media/ClipReader.hpp"

#include "ZelvorPlatform/Media/MediaLimits.hpp"

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace zelvor {

namespace {

// The MPEG-4 demuxer acts on a box by its type wherever the box sits, and it
// sizes its tables by the counts the boxes claim before it reads the entries.
// So the walk looks at every box the demuxer would descend into.

constexpr int kMaximumBoxes = 1'024;
constexpr int kMaximumDepth = 16;
constexpr int kMaximumTracks = 8;
// A table may list a few times the frames a clip may hold, so the frame limit
// is still found where it is checked; what the demuxer builds from tables this
// size stays within a few megabytes.
constexpr std::uint64_t kMaximumTableEntries = 4 * MediaLimits::maximumFrameCount;
// A sample description or a metadata box is a few hundred bytes; either is
// read whole and searched.
constexpr std::int64_t kMaximumSearchedBytes = 65'536;

constexpr std::uint32_t tag(std::string_view name) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[3]));
}

bool isOneOf(std::uint32_t type, std::initializer_list<std::string_view> names) {
    return std::any_of(names.begin(), names.end(), [type](std::string_view name) { return tag(name) == type; });
}

// What the recorder never writes: fragments and their indexes, and a
// compressed movie box (inflating it allocates what its header claims).
bool isRefused(std::uint32_t type) {
    return isOneOf(type, {"moof", "mvex", "mfra", "traf", "trun", "tfra", "sidx", "ssix", "styp", "cmov"});
}

// Boxes whose children the demuxer reads as boxes.
bool isContainer(std::uint32_t type) {
    return isOneOf(type, {"moov", "hoov", "trak", "edts", "mdia", "minf", "dinf", "stbl", "udta", "tref", "ilst"});
}

// Boxes that hold a table whose entry count the demuxer allocates for.
bool isTable(std::uint32_t type) {
    return isOneOf(type, {"stts", "ctts", "stsc", "stco", "co64", "stss", "stps", "stsz", "stz2", "sbgp", "sgpd",
                          "saiz", "saio", "senc", "elst", "dref"});
}

std::uint32_t wordAt(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

[[noreturn]] void refuseLayout(const char* why) {
    throw ClipReadError(ClipReadError::Kind::unsupportedLayout, std::string("The clip ") + why + ".");
}

[[noreturn]] void refuseSize() {
    throw ClipReadError(ClipReadError::Kind::exceedsLimits, "The clip is larger than a saved recording can be.");
}

struct Box {
    std::uint32_t type = 0;
    std::int64_t payload = 0; // where the payload begins
    std::int64_t end = 0;     // where the box ends, clipped to its parent
};

class LayoutWalk {
public:
    LayoutWalk(int fd, std::int64_t fileSize) : fd_(fd), fileSize_(fileSize) {}

    void run() { walkChildren(0, fileSize_, 0); }

private:
    // Reads up to `size` bytes at `offset`; fewer only at the end of the file.
    std::size_t readAt(std::int64_t offset, void* buffer, std::size_t size) const {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n =
                ::pread(fd_, static_cast<char*>(buffer) + done, size - done, offset + static_cast<off_t>(done));
            if (n < 0) {
                if (errno == EINTR) continue;
                throw posixError(errno, "Reading the clip's boxes");
            }
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

    std::optional<std::uint64_t> readBig(std::int64_t offset, int bytes) const {
        std::uint8_t raw[8] = {};
        if (readAt(offset, raw, static_cast<std::size_t>(bytes)) != static_cast<std::size_t>(bytes))
            return std::nullopt;
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) value = value << 8 | raw[i];
        return value;
    }

    std::uint32_t readWord(std::int64_t offset, std::int64_t end) const {
        if (offset + 4 > end) refuseLayout("has a table too short for its own header");
        const auto value = readBig(offset, 4);
        if (!value) refuseLayout("has a table too short for its own header");
        return static_cast<std::uint32_t>(*value);
    }

    // The box at `offset` inside [.., limit); none where the demuxer stops reading.
    std::optional<Box> boxAt(std::int64_t offset, std::int64_t limit) const {
        if (limit - offset < 8) return std::nullopt;
        const auto size = readBig(offset, 4);
        const auto type = readBig(offset + 4, 4);
        if (!size || !type) return std::nullopt;
        Box box;
        box.type = static_cast<std::uint32_t>(*type);
        std::int64_t header = 8;
        std::uint64_t length = *size;
        if (length == 1) {
            const auto large = readBig(offset + 8, 8);
            if (!large) return std::nullopt;
            header = 16;
            length = *large;
        } else if (length == 0) {
            length = static_cast<std::uint64_t>(limit - offset);
        }
        if (length < static_cast<std::uint64_t>(header)) return std::nullopt;
        box.payload = offset + header;
        box.end =
            length > static_cast<std::uint64_t>(limit - offset) ? limit : offset + static_cast<std::int64_t>(length);
        return box;
    }

    void walkChildren(std::int64_t begin, std::int64_t end, int depth) {
        if (depth > kMaximumDepth) refuseLayout("nests its boxes deeper than a saved recording does");
        for (std::int64_t offset = begin; offset < end;) {
            const std::optional<Box> box = boxAt(offset, end);
            if (!box) return;
            visit(*box, depth);
            offset = box->end;
        }
    }

    void visit(const Box& box, int depth) {
        if (++boxes_ > kMaximumBoxes) refuseLayout("has more boxes than a saved recording has");
        if (isRefused(box.type)) refuseLayout("is fragmented or compressed, which a saved recording never is");
        if (box.type == tag("trak") && ++tracks_ > kMaximumTracks)
            refuseLayout("has more tracks than a saved recording has");
        if (isTable(box.type)) checkTable(box);
        if (box.type == tag("stsd")) checkDescription(box, depth);
        if (isContainer(box.type) || movieInDisguise(box)) {
            walkChildren(box.payload, box.end, depth + 1);
        } else if (box.type == tag("meta")) {
            walkMeta(box, depth);
        }
    }

    // The demuxer takes a free box opening with a movie header for the movie box.
    bool movieInDisguise(const Box& box) const {
        if (box.type != tag("free") || box.end - box.payload < 8) return false;
        const auto child = readBig(box.payload + 4, 4);
        return child && (*child == tag("mvhd") || *child == tag("cmov"));
    }

    // The demuxer reads a meta box's children from its handler box on, found
    // by searching four bytes at a time.
    void walkMeta(const Box& box, int depth) {
        const std::vector<std::uint8_t> bytes = searchedPayload(box);
        for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
            if (wordAt(bytes, at) == tag("hdlr")) {
                walkChildren(box.payload + static_cast<std::int64_t>(at) - 4, box.end, depth + 1);
                return;
            }
        }
    }

    std::vector<std::uint8_t> searchedPayload(const Box& box) const {
        const std::int64_t size = box.end - box.payload;
        if (size > kMaximumSearchedBytes) refuseLayout("has a description or metadata larger than a saved recording's");
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
        bytes.resize(readAt(box.payload, bytes.data(), bytes.size()));
        return bytes;
    }

    void checkTable(const Box& box) const {
        const std::int64_t p = box.payload;
        const std::uint32_t versionAndFlags = readWord(p, box.end);
        const std::uint32_t version = versionAndFlags >> 24;
        const bool auxiliaryType = (versionAndFlags & 1) != 0;
        std::int64_t countAt = p + 4;
        if (box.type == tag("stsz") || box.type == tag("stz2")) countAt = p + 8;
        if (box.type == tag("sbgp")) countAt = p + (version == 1 ? 12 : 8);
        if (box.type == tag("sgpd")) countAt = p + 8 + (version == 1 ? 4 : 0) + (version >= 2 ? 4 : 0);
        if (box.type == tag("saiz")) countAt = p + 5 + (auxiliaryType ? 8 : 0);
        if (box.type == tag("saio")) countAt = p + 4 + (auxiliaryType ? 8 : 0);
        const std::uint32_t count = readWord(countAt, box.end);
        if (count > kMaximumTableEntries) refuseSize();
        if (box.type == tag("stsc")) checkChunkRuns(countAt + 4, count, box.end);
    }

    // A run of chunks claims how many samples each chunk holds; the index of a
    // track of fixed-size samples is built from those numbers.
    void checkChunkRuns(std::int64_t entries, std::uint32_t count, std::int64_t end) const {
        const std::int64_t available =
            std::max<std::int64_t>(0, std::min<std::int64_t>(end - entries, std::int64_t{count} * 12));
        std::vector<std::uint8_t> table(static_cast<std::size_t>(available));
        table.resize(readAt(entries, table.data(), table.size()));
        for (std::size_t at = 0; at + 12 <= table.size(); at += 12) {
            const std::uint32_t samplesPerChunk = wordAt(table, at + 4);
            if (samplesPerChunk > kMaximumTableEntries) refuseSize();
        }
    }

    // The demuxer reads the boxes after a sample entry's fixed fields as boxes
    // too, at an offset that depends on the entry's kind. An H.264 entry, the
    // only kind a clip is read for, is walked like any other box; any other
    // kind is searched for a box type the walk watches (such a clip is refused
    // later in any case, so a chance match only changes the sentence).
    void checkDescription(const Box& box, int depth) {
        constexpr std::int64_t kVisualEntryFields = 78;
        if (box.end - box.payload > kMaximumSearchedBytes)
            refuseLayout("has a description or metadata larger than a saved recording's");
        const std::uint32_t count = readWord(box.payload + 4, box.end);
        std::int64_t offset = box.payload + 8;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::optional<Box> entry = boxAt(offset, box.end);
            if (!entry) return;
            if (++boxes_ > kMaximumBoxes) refuseLayout("has more boxes than a saved recording has");
            if (isOneOf(entry->type, {"avc1", "avc3"})) {
                const std::int64_t children = std::min(entry->payload + kVisualEntryFields, entry->end);
                walkChildren(children, entry->end, depth + 2);
            } else {
                searchForWatchedTypes(*entry);
            }
            offset = entry->end;
        }
    }

    void searchForWatchedTypes(const Box& entry) const {
        const std::vector<std::uint8_t> bytes = searchedPayload(entry);
        for (std::size_t at = 0; at + 4 <= bytes.size(); ++at) {
            const std::uint32_t word = wordAt(bytes, at);
            if (isRefused(word) || isTable(word) || isContainer(word) || word == tag("meta") || word == tag("stsd"))
                refuseLayout("hides tables in its sample description");
        }
    }

    int fd_;
    std::int64_t fileSize_;
    int boxes_ = 0;
    int tracks_ = 0;
};

} // namespace

void ClipReader::checkLayout(int fd, std::int64_t fileSize) {
    if (fileSize > MediaLimits::maximumClipBytes) refuseSize();
    LayoutWalk(fd, fileSize).run();
}

} // namespace zelvor
