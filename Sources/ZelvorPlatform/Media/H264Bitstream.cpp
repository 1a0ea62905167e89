/*
 * Converts H.264 between its two framings, Annex-B start codes and AVCC length prefixes, and
 * builds and reads the avcC record that carries the parameter sets. The splitters return views
 * into the caller's buffer, so that buffer must outlive them, while the record functions and the
 * converter return bytes of their own. An SPS is read bit by bit through BitReader, and an avcC
 * record byte by byte through RecordReader. Both readers check bounds on each read and throw
 * H264BitstreamError, so the parsers above them need no length checks of their own.
 */
#include "ZelvorPlatform/Media/H264Bitstream.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

namespace zelvor::h264 {

namespace {

// The avcC record stores each parameter set's length in 16 bits.
constexpr std::size_t kMaximumParameterSetSize = 0xFFFF;

bool startCodeAt(ByteView data, std::size_t i) {
    return i + 3 <= data.size() && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1;
}

// Returns the index of the first zero of the next 00 00 01 at or after from, or data.size() when
// there is none. Callers compare with the size to tell the two apart.
std::size_t findStartCode(ByteView data, std::size_t from) {
    for (std::size_t i = from; i + 3 <= data.size(); ++i) {
        // A byte above 1 can be no part of a start code, so the three positions that would include
        // it are skipped: two here and one by the loop's own step.
        if (data[i + 2] > 1) {
            i += 2; // no start code can end at or before i + 2
            continue;
        }
        if (startCodeAt(data, i)) return i;
    }
    return data.size();
}

// Reads the first byte unchecked, so the unit must not be empty. Both splitters rule that out
// before they call it.
void checkHeader(ByteView nal) {
    if (nal[0] & 0x80) throw H264BitstreamError("H.264 NAL unit has its forbidden bit set");
}

// Reads bits of an RBSP, with the emulation prevention bytes taken out first.
class BitReader {
public:
    explicit BitReader(ByteView nalPayload) {
        rbsp_.reserve(nalPayload.size());
        int zeros = 0;
        for (std::uint8_t byte : nalPayload) {
            // An encoder puts a 3 after two zeros so that the payload never imitates a start code.
            // 00 00 03 01 is stored here as 00 00 01; keeping the 3 would shift every field after
            // it.
            if (zeros >= 2 && byte == 3) {
                zeros = 0;
                continue;
            }
            zeros = byte == 0 ? zeros + 1 : 0;
            rbsp_.push_back(byte);
        }
    }

    unsigned bit() {
        if (position_ >= rbsp_.size() * 8) throw H264BitstreamError("H.264 parameter set ends early");
        // Bits are taken from the most significant end of each byte, as H.264 writes them.
        const unsigned value = (rbsp_[position_ / 8] >> (7 - position_ % 8)) & 1u;
        ++position_;
        return value;
    }

    unsigned bits(int count) {
        unsigned value = 0;
        for (int i = 0; i < count; ++i) value = (value << 1) | bit();
        return value;
    }

    // Counts zeros up to the first 1, which the loop consumes, then reads that many more bits.
    // 00101 has two zeros and the suffix 01, giving (4 - 1) + 1 = 4; a lone 1 gives 0.
    unsigned unsignedExpGolomb() {
        int leadingZeros = 0;
        while (bit() == 0) {
            // Up to 31 zeros keep the shift and the sum within 32 bits, and the limit also ends
            // the loop early on a long run of zeros.
            if (++leadingZeros > 31) throw H264BitstreamError("H.264 Exp-Golomb code is too long");
        }
        return ((1u << leadingZeros) - 1u) + bits(leadingZeros);
    }

private:
    Bytes rbsp_;
    std::size_t position_ = 0;
};

// For these profiles the SPS itself has chroma format and bit depth fields right after its id. For
// the others those bits already belong to later fields and must not be read as such.
bool hasChromaFormatFields(int profileIdc) {
    switch (profileIdc) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135:
        return true;
    default:
        return false;
    }
}

// The profiles whose avcC record carries chroma format and bit depths.
bool recordHasHighProfileFields(int profileIdc) {
    return profileIdc == 100 || profileIdc == 110 || profileIdc == 122 || profileIdc == 144;
}

// Walks an avcC record from front to back. The position never passes the end, because each read
// goes through need first.
class RecordReader {
public:
    explicit RecordReader(ByteView data) : data_(data) {}
    std::uint8_t byte() {
        need(1);
        return data_[position_++];
    }
    unsigned u16() {
        // The high byte is read in a statement of its own, because C++ does not fix the order in
        // which the two sides of | are evaluated.
        const unsigned high = byte();
        return (high << 8) | byte();
    }
    Bytes take(std::size_t count) {
        need(count);
        Bytes out(data_.begin() + static_cast<std::ptrdiff_t>(position_),
                  data_.begin() + static_cast<std::ptrdiff_t>(position_ + count));
        position_ += count;
        return out;
    }
    std::size_t remaining() const { return data_.size() - position_; }

private:
    void need(std::size_t count) const {
        // Compares with what is left instead of adding to the position, so a large count cannot
        // wrap around.
        if (data_.size() - position_ < count) throw H264BitstreamError("avcC record ends early");
    }
    ByteView data_;
    std::size_t position_ = 0;
};

} // namespace

int nalUnitType(ByteView nal) {
    // The -1 for an empty unit matches no real type, so a caller's type check also rejects empty
    // input.
    return nal.empty() ? -1 : nal[0] & 0x1F;
}

std::vector<ByteView> splitAnnexB(ByteView stream) {
    const std::size_t first = findStartCode(stream, 0);
    if (first == stream.size()) throw H264BitstreamError("H.264 stream has no start code");
    // Zeros may come before the first start code, as in its four-byte form. Other bytes there mean
    // the data is not Annex-B or was cut in the middle of a unit.
    if (std::any_of(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(first),
                    [](std::uint8_t b) { return b != 0; }))
        throw H264BitstreamError("H.264 stream does not begin with a start code");

    std::vector<ByteView> units;
    // In 00 00 00 01 67 42 00 00 01 68 the first code is found at 1, so this is 4. The next code
    // is at 6, which gives the unit 67 42; the search then starts at 9 and gives 68.
    std::size_t start = first + 3;
    while (start <= stream.size()) {
        const std::size_t next = findStartCode(stream, start);
        std::size_t end = next;
        while (end > start && stream[end - 1] == 0) --end; // trailing zeros and a 4-byte code's lead
        // Two start codes with only zeros between them give no unit and are passed over, not
        // rejected.
        if (end > start) {
            ByteView nal = stream.subspan(start, end - start);
            checkHeader(nal);
            units.push_back(nal);
        }
        if (next == stream.size()) break;
        start = next + 3;
    }
    if (units.empty()) throw H264BitstreamError("H.264 stream holds no NAL unit");
    return units;
}

std::vector<ByteView> splitAvcc(ByteView sample) {
    std::vector<ByteView> units;
    std::size_t position = 0;
    while (position < sample.size()) {
        // The position never exceeds the size, so this subtraction cannot wrap, and neither can
        // the one that checks the length below.
        if (sample.size() - position < 4) throw H264BitstreamError("AVCC sample ends inside a length");
        const std::size_t length = (std::size_t{sample[position]} << 24) | (std::size_t{sample[position + 1]} << 16) |
                                   (std::size_t{sample[position + 2]} << 8) | std::size_t{sample[position + 3]};
        position += 4;
        if (length == 0) throw H264BitstreamError("AVCC sample holds an empty NAL unit");
        if (length > sample.size() - position) throw H264BitstreamError("AVCC NAL unit runs past the sample");
        ByteView nal = sample.subspan(position, length);
        checkHeader(nal);
        units.push_back(nal);
        position += length;
    }
    if (units.empty()) throw H264BitstreamError("AVCC sample is empty");
    return units;
}

void appendAvccNalUnit(Bytes& sample, ByteView nal) {
    // The length goes out with its highest byte first: a unit of 261 bytes is preceded by 00 00 01
    // 05.
    const auto length = static_cast<std::uint32_t>(nal.size());
    sample.push_back(static_cast<std::uint8_t>(length >> 24));
    sample.push_back(static_cast<std::uint8_t>(length >> 16));
    sample.push_back(static_cast<std::uint8_t>(length >> 8));
    sample.push_back(static_cast<std::uint8_t>(length));
    sample.insert(sample.end(), nal.begin(), nal.end());
}

SequenceParameterSetInfo parseSequenceParameterSet(ByteView sps) {
    if (nalUnitType(sps) != kNalSequenceParameterSet) throw H264BitstreamError("NAL unit is not an SPS");
    // The type check above has already thrown on an empty unit, so dropping the header byte is
    // valid.
    BitReader reader(sps.subspan(1));
    SequenceParameterSetInfo info;
    info.profileIdc = static_cast<int>(reader.bits(8));
    info.constraintFlags = static_cast<int>(reader.bits(8));
    info.levelIdc = static_cast<int>(reader.bits(8));
    if (reader.unsignedExpGolomb() > 31) throw H264BitstreamError("SPS id out of range");
    // Without these fields the struct's defaults stand: chroma format 1, which is 4:2:0, and 8
    // bits.
    if (hasChromaFormatFields(info.profileIdc)) {
        info.chromaFormatIdc = static_cast<int>(reader.unsignedExpGolomb());
        if (info.chromaFormatIdc > 3) throw H264BitstreamError("SPS chroma format out of range");
        if (info.chromaFormatIdc == 3) reader.bit(); // separate_colour_plane_flag
        const unsigned lumaMinus8 = reader.unsignedExpGolomb();
        const unsigned chromaMinus8 = reader.unsignedExpGolomb();
        // At most 6, so a depth is 8 to 14 bits and the offset fits the three bits the avcC record
        // gives it.
        if (lumaMinus8 > 6 || chromaMinus8 > 6) throw H264BitstreamError("SPS bit depth out of range");
        info.bitDepthLuma = static_cast<int>(lumaMinus8) + 8;
        info.bitDepthChroma = static_cast<int>(chromaMinus8) + 8;
    }
    // The rest of the SPS, such as the picture size, is left unread and unchecked.
    return info;
}

Bytes makeAvcDecoderConfigurationRecord(const std::vector<Bytes>& sequenceParameterSets,
                                        const std::vector<Bytes>& pictureParameterSets) {
    if (sequenceParameterSets.empty() || pictureParameterSets.empty())
        throw H264BitstreamError("avcC needs at least one SPS and one PPS");
    // The SPS count has five bits in the record and the PPS count a whole byte.
    if (sequenceParameterSets.size() > 31 || pictureParameterSets.size() > 255)
        throw H264BitstreamError("avcC cannot hold that many parameter sets");
    // This has to come before the header bytes are copied, since it throws on an SPS too short to
    // hold them. Only the first SPS is parsed; the others are checked for type and size alone.
    const SequenceParameterSetInfo info = parseSequenceParameterSet(sequenceParameterSets.front());

    Bytes record;
    const Bytes& first = sequenceParameterSets.front();
    record.push_back(1); // configurationVersion
    record.push_back(first[1]);
    record.push_back(first[2]);
    record.push_back(first[3]);
    record.push_back(0xFC | 3); // lengthSizeMinusOne = 3
    auto appendSets = [&record](const std::vector<Bytes>& sets, int expectedType) {
        for (const Bytes& set : sets) {
            if (nalUnitType(set) != expectedType) throw H264BitstreamError("avcC parameter set has the wrong type");
            if (set.size() > kMaximumParameterSetSize) throw H264BitstreamError("avcC parameter set is too large");
            record.push_back(static_cast<std::uint8_t>(set.size() >> 8));
            record.push_back(static_cast<std::uint8_t>(set.size()));
            record.insert(record.end(), set.begin(), set.end());
        }
    };
    // The top three bits are reserved and set to one, so a single SPS is written as 0xE1.
    record.push_back(static_cast<std::uint8_t>(0xE0 | sequenceParameterSets.size()));
    appendSets(sequenceParameterSets, kNalSequenceParameterSet);
    record.push_back(static_cast<std::uint8_t>(pictureParameterSets.size()));
    appendSets(pictureParameterSets, kNalPictureParameterSet);
    if (recordHasHighProfileFields(info.profileIdc)) {
        // Reserved bits are ones here too: 4:2:0 at 8 bits is written as FD F8 F8.
        record.push_back(static_cast<std::uint8_t>(0xFC | info.chromaFormatIdc));
        record.push_back(static_cast<std::uint8_t>(0xF8 | (info.bitDepthLuma - 8)));
        record.push_back(static_cast<std::uint8_t>(0xF8 | (info.bitDepthChroma - 8)));
        record.push_back(0); // numOfSequenceParameterSetExt
    }
    return record;
}

AvcDecoderConfiguration parseAvcDecoderConfigurationRecord(ByteView record) {
    RecordReader reader(record);
    if (reader.byte() != 1) throw H264BitstreamError("avcC record has an unknown version");
    AvcDecoderConfiguration configuration;
    configuration.profileIdc = reader.byte();
    configuration.profileCompatibility = reader.byte();
    configuration.levelIdc = reader.byte();
    // The low two bits hold the length size minus one, so 0xFF means 4-byte lengths. The format
    // has no 3-byte form.
    configuration.nalLengthSize = (reader.byte() & 3) + 1;
    if (configuration.nalLengthSize == 3) throw H264BitstreamError("avcC record has a 3-byte length size");
    const int spsCount = reader.byte() & 0x1F;
    for (int i = 0; i < spsCount; ++i) configuration.sequenceParameterSets.push_back(reader.take(reader.u16()));
    const int ppsCount = reader.byte();
    for (int i = 0; i < ppsCount; ++i) configuration.pictureParameterSets.push_back(reader.take(reader.u16()));
    for (const Bytes& sps : configuration.sequenceParameterSets)
        if (nalUnitType(sps) != kNalSequenceParameterSet) throw H264BitstreamError("avcC SPS has the wrong type");
    for (const Bytes& pps : configuration.pictureParameterSets)
        if (nalUnitType(pps) != kNalPictureParameterSet) throw H264BitstreamError("avcC PPS has the wrong type");
    // A record that stops after its PPS list is accepted even for these profiles, and the three
    // optional fields then stay empty.
    if (recordHasHighProfileFields(configuration.profileIdc) && reader.remaining() >= 4) {
        configuration.chromaFormatIdc = reader.byte() & 3;
        configuration.bitDepthLuma = (reader.byte() & 7) + 8;
        configuration.bitDepthChroma = (reader.byte() & 7) + 8;
        const int extensions = reader.byte();
        // SPS extensions are stepped over and not kept, but one that is cut short still throws.
        for (int i = 0; i < extensions; ++i) reader.take(reader.u16());
    }
    return configuration;
}

AvccConversion annexBToAvcc(ByteView accessUnit, const std::vector<Bytes>& outOfBand) {
    AvccConversion conversion;
    // Each 3-byte start code becomes a 4-byte length, so the sample can outgrow its input. The
    // margin saves a reallocation and is no limit.
    conversion.sample.reserve(accessUnit.size() + 16);
    for (ByteView nal : splitAnnexB(accessUnit)) {
        const int type = nalUnitType(nal);
        if (type == kNalAccessUnitDelimiter) continue;
        if (type == kNalSequenceParameterSet || type == kNalPictureParameterSet) {
            const bool known = std::any_of(outOfBand.begin(), outOfBand.end(), [nal](const Bytes& set) {
                // The form of std::equal with both ends also compares lengths, so a set that
                // merely begins like a known one does not match.
                return std::equal(set.begin(), set.end(), nal.begin(), nal.end());
            });
            if (known) continue;
        }
        if (type == kNalIdrSlice) conversion.containsIdrSlice = true;
        appendAvccNalUnit(conversion.sample, nal);
    }
    // Happens when the access unit held only delimiters and parameter sets that are already out of
    // band.
    if (conversion.sample.empty()) throw H264BitstreamError("H.264 access unit holds no picture data");
    return conversion;
}

} // namespace zelvor::h264
