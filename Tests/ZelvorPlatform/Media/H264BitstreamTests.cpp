/*
 * Pins down the byte-level H.264 helpers: cutting Annex B streams and AVCC samples into NAL units,
 * turning the first form into the second, and reading and writing parameter set heads and the avcC
 * record. A few small units at the top feed most of the tests, so expected values can be worked
 * out from their bytes. The splitters return views, which are copied into owned bytes before they
 * are compared. Malformed input has to raise H264BitstreamError rather than give a partial result.
 */
#include "ZelvorPlatform/Media/H264Bitstream.hpp"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

using namespace zelvor;
using namespace zelvor::h264;

namespace {

// An SPS of High profile, level 4.0, 4:2:0, 8 bits (the head is all that is read).
const Bytes kHighSps = {0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9, 0x40, 0x78, 0x02, 0x27, 0xE5, 0x84};
// The low five bits of the first byte are the NAL unit type: 0x68 gives 8 (picture parameter set),
// 0x65 gives 5 (IDR slice) and 0x41 gives 1 (other slice).
const Bytes kPps = {0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x33};
const Bytes kSlice = {0x41, 0x9A, 0x02};

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The buffer behind the views must still be alive here, since a view only points into it.
std::vector<Bytes> copies(const std::vector<ByteView>& views) {
    std::vector<Bytes> out;
    for (ByteView view : views) out.emplace_back(view.begin(), view.end());
    return out;
}

} // namespace

struct AnnexBCase {
    std::string name;
    Bytes stream;
    std::vector<Bytes> units; // empty: the stream is refused
    friend void PrintTo(const AnnexBCase& c, std::ostream* out) { *out << c.name; }
};

class AnnexBSplitting : public ::testing::TestWithParam<AnnexBCase> {};

TEST_P(AnnexBSplitting, FindsTheUnitsOrRefusesTheStream) {
    const AnnexBCase& c = GetParam();
    // An empty list marks a refusal, so a case cannot ask for a valid stream without units.
    if (c.units.empty()) {
        EXPECT_THROW(splitAnnexB(c.stream), H264BitstreamError);
        return;
    }
    EXPECT_EQ(copies(splitAnnexB(c.stream)), c.units);
}

const Bytes k3 = {0, 0, 1};
// The four-byte code is the three-byte one with a zero in front. That zero must not be counted to
// the unit before it: kPps followed by k4 has to come back as 6 bytes, not 7.
const Bytes k4 = {0, 0, 0, 1};

// Zero padding around units is dropped, while 00 00 03 inside a unit stays, since splitting does
// not unescape. In the last case 0xC1 is 0x41 with the top bit set, which H.264 forbids.
INSTANTIATE_TEST_SUITE_P(
    Streams, AnnexBSplitting,
    ::testing::Values(
        AnnexBCase{"FourByteCodes", concat({k4, kHighSps, k4, kPps, k4, kIdr}), {kHighSps, kPps, kIdr}},
        AnnexBCase{"ThreeByteCodes", concat({k3, kSlice, k3, kIdr}), {kSlice, kIdr}},
        AnnexBCase{"MixedCodes", concat({k4, kHighSps, k3, kPps, k4, kIdr, k3, kSlice}),
                   {kHighSps, kPps, kIdr, kSlice}},
        AnnexBCase{"LeadingAndTrailingZeros", concat({{0, 0}, k4, kSlice, {0, 0, 0}, k3, kIdr, {0, 0}}),
                   {kSlice, kIdr}},
        AnnexBCase{"EmptyUnitsSkipped", concat({k3, k3, kSlice, k4, k4}), {kSlice}},
        AnnexBCase{"EmulationPreventionKept", concat({k4, {0x41, 0x00, 0x00, 0x03, 0x01, 0x7F}}),
                   {{0x41, 0x00, 0x00, 0x03, 0x01, 0x7F}}},
        AnnexBCase{"NoStartCode", {0x41, 0x9A, 0x02}, {}},
        AnnexBCase{"GarbageBeforeFirstCode", concat({{0x12}, k3, kSlice}), {}},
        AnnexBCase{"OnlyStartCodes", concat({k4, k3}), {}},
        AnnexBCase{"ForbiddenBitSet", concat({k3, {0xC1, 0x01}}), {}}),
    [](const auto& info) { return info.param.name; });

TEST(AvccSplitting, WalksLengthsAndRefusesBrokenSamples) {
    Bytes sample;
    appendAvccNalUnit(sample, kIdr);
    appendAvccNalUnit(sample, kSlice);
    EXPECT_EQ(copies(splitAvcc(sample)), (std::vector<Bytes>{kIdr, kSlice}));

    // The sample is 4 + 5 + 4 + 3 = 16 bytes. One byte less and the last length still says 3 with
    // only 2 bytes left.
    Bytes truncated(sample.begin(), sample.end() - 1);
    EXPECT_THROW(splitAvcc(truncated), H264BitstreamError);
    Bytes halfLength = sample;
    // Two bytes remain after the last unit, too few for a four-byte length.
    halfLength.insert(halfLength.end(), {0, 0});
    EXPECT_THROW(splitAvcc(halfLength), H264BitstreamError);
    EXPECT_THROW(splitAvcc(Bytes{0, 0, 0, 0}), H264BitstreamError);
    EXPECT_THROW(splitAvcc(Bytes{}), H264BitstreamError);
}

TEST(AnnexBToAvcc, KeepsPictureDataAndLeavesOutKnownParameterSets) {
    // Same type as kHighSps but other bytes, so leaving sets out must go by content and not by
    // type.
    const Bytes otherSps = {0x67, 0x64, 0x00, 0x1F, 0xAC};
    const Bytes stream =
        concat({k4, {0x09, 0xF0}, k4, kHighSps, k4, kPps, k3, otherSps, k4, {0x06, 0x05, 0x01, 0x80}, k3, kIdr});
    const AvccConversion conversion = annexBToAvcc(stream, {kHighSps, kPps});
    EXPECT_TRUE(conversion.containsIdrSlice);
    // The delimiter and the known sets go; a set the record lacks stays.
    EXPECT_EQ(copies(splitAvcc(conversion.sample)), (std::vector<Bytes>{otherSps, {0x06, 0x05, 0x01, 0x80}, kIdr}));

    const AvccConversion plain = annexBToAvcc(concat({k3, kSlice}), {kHighSps, kPps});
    EXPECT_FALSE(plain.containsIdrSlice);
    // The three-byte start code becomes a four-byte big-endian length, here 3 for kSlice.
    EXPECT_EQ(plain.sample, concat({{0, 0, 0, 3}, kSlice}));

    // Once the known sets are left out nothing remains, and a sample without units is refused.
    EXPECT_THROW(annexBToAvcc(concat({k4, kHighSps, k4, kPps}), {kHighSps, kPps}), H264BitstreamError);
}

TEST(SequenceParameterSet, ReadsProfileLevelAndFormat) {
    const SequenceParameterSetInfo info = parseSequenceParameterSet(kHighSps);
    EXPECT_EQ(info.profileIdc, 100);
    EXPECT_EQ(info.levelIdc, 40);
    // In bits 0xAC is 1 010 1 1 00. Read as Exp-Golomb codes this gives 0 for the set id, 1 for
    // 4:2:0, then 0 and 0, to which 8 is added for the bit depths.
    EXPECT_EQ(info.chromaFormatIdc, 1);
    EXPECT_EQ(info.bitDepthLuma, 8);
    EXPECT_EQ(info.bitDepthChroma, 8);

    // Baseline has no chroma fields; an emulation prevention byte in the head is skipped.
    const SequenceParameterSetInfo baseline = parseSequenceParameterSet(Bytes{0x67, 0x42, 0x00, 0x00, 0x03, 0x1E, 0x80});
    // Without the 0x03 the head reads 67 42 00 00 1E: 0x42 is 66, the two zeros are flags and
    // level, and 0x1E already belongs to what follows.
    EXPECT_EQ(baseline.profileIdc, 66);
    EXPECT_EQ(baseline.levelIdc, 0);
    EXPECT_EQ(baseline.constraintFlags, 0);

    EXPECT_THROW(parseSequenceParameterSet(kPps), H264BitstreamError);
    EXPECT_THROW(parseSequenceParameterSet(Bytes{0x67, 0x64, 0x00}), H264BitstreamError);
}

TEST(AvcDecoderConfiguration, RoundTripsWithTheHighProfileFields) {
    const Bytes record = makeAvcDecoderConfigurationRecord({kHighSps}, {kPps});
    // Version 1, then bytes 1 to 3 of the SPS. 0xFF is six reserved ones and a length size of 4
    // stored as 3; 0xE1 is three reserved ones and a count of one SPS, whose length follows in two
    // bytes.
    const Bytes expectedHead = {1, 0x64, 0x00, 0x28, 0xFF, 0xE1, 0x00, static_cast<std::uint8_t>(kHighSps.size())};
    ASSERT_GE(record.size(), expectedHead.size());
    EXPECT_TRUE(std::equal(expectedHead.begin(), expectedHead.end(), record.begin()));
    // The High profile tail: 0xFC | 1 for 4:2:0, 0xF8 | 0 twice for bit depths stored minus 8, and
    // no SPS extensions.
    EXPECT_EQ((Bytes(record.end() - 4, record.end())), (Bytes{0xFD, 0xF8, 0xF8, 0x00}));

    const AvcDecoderConfiguration parsed = parseAvcDecoderConfigurationRecord(record);
    EXPECT_EQ(parsed.profileIdc, 100);
    EXPECT_EQ(parsed.levelIdc, 40);
    EXPECT_EQ(parsed.nalLengthSize, 4);
    EXPECT_EQ(parsed.sequenceParameterSets, std::vector<Bytes>{kHighSps});
    EXPECT_EQ(parsed.pictureParameterSets, std::vector<Bytes>{kPps});
    EXPECT_EQ(parsed.chromaFormatIdc, 1);
    EXPECT_EQ(parsed.bitDepthLuma, 8);

    EXPECT_THROW(makeAvcDecoderConfigurationRecord({}, {kPps}), H264BitstreamError);
    EXPECT_THROW(makeAvcDecoderConfigurationRecord({kPps}, {kPps}), H264BitstreamError);
    // Ten bytes end two bytes into the 12-byte SPS.
    EXPECT_THROW(parseAvcDecoderConfigurationRecord(Bytes(record.begin(), record.begin() + 10)), H264BitstreamError);
    Bytes wrongVersion = record;
    wrongVersion[0] = 2;
    EXPECT_THROW(parseAvcDecoderConfigurationRecord(wrongVersion), H264BitstreamError);
}
