#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace zelvor {

// A byte stream that is not well-formed H.264.
class H264BitstreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace h264 {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr int kNalSlice = 1;
inline constexpr int kNalIdrSlice = 5;
inline constexpr int kNalSei = 6;
inline constexpr int kNalSequenceParameterSet = 7;
inline constexpr int kNalPictureParameterSet = 8;
inline constexpr int kNalAccessUnitDelimiter = 9;

// The nal_unit_type of a NAL unit (its first byte's low five bits).
int nalUnitType(ByteView nal);

// The NAL units of an Annex-B stream, start codes of three or four bytes and the
// zero bytes around them removed. Throws when the stream holds no unit, does not
// begin with a start code or a unit has its forbidden bit set.
std::vector<ByteView> splitAnnexB(ByteView stream);

// The NAL units of an AVCC sample (4-byte big-endian lengths). Throws when the
// lengths do not add up to the sample exactly or a unit is empty.
std::vector<ByteView> splitAvcc(ByteView sample);

// Appends one NAL unit with its 4-byte length.
void appendAvccNalUnit(Bytes& sample, ByteView nal);

// The fields of a sequence parameter set that the avcC record repeats.
struct SequenceParameterSetInfo {
    int profileIdc = 0;
    int constraintFlags = 0;
    int levelIdc = 0;
    int chromaFormatIdc = 1;
    int bitDepthLuma = 8;
    int bitDepthChroma = 8;
};

// Reads the head of an SPS NAL unit (header byte included). Throws when it is
// not an SPS or ends early.
SequenceParameterSetInfo parseSequenceParameterSet(ByteView sps);

// An AVCDecoderConfigurationRecord, as stored in an MP4 avcC box.
struct AvcDecoderConfiguration {
    int profileIdc = 0;
    int profileCompatibility = 0;
    int levelIdc = 0;
    int nalLengthSize = 4;
    std::vector<Bytes> sequenceParameterSets;
    std::vector<Bytes> pictureParameterSets;
    // Present for the High profiles, which carry them after the PPS list.
    std::optional<int> chromaFormatIdc;
    std::optional<int> bitDepthLuma;
    std::optional<int> bitDepthChroma;
};

// The avcC record of one or more SPS and PPS NAL units, with 4-byte lengths.
Bytes makeAvcDecoderConfigurationRecord(const std::vector<Bytes>& sequenceParameterSets,
                                        const std::vector<Bytes>& pictureParameterSets);

AvcDecoderConfiguration parseAvcDecoderConfigurationRecord(ByteView record);

// An encoder's Annex-B access unit as an AVCC sample.
struct AvccConversion {
    Bytes sample;
    bool containsIdrSlice = false;
};

// Converts one access unit, leaving out access unit delimiters and every
// parameter set equal to one of `outOfBand` (those live in the avcC record).
// A parameter set that differs stays in the sample, so the stream still decodes.
AvccConversion annexBToAvcc(ByteView accessUnit, const std::vector<Bytes>& outOfBand);

} // namespace h264
} // namespace zelvor
