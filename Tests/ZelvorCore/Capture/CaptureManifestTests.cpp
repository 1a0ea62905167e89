/*
 * Pins down how a capture manifest is written to JSON text and read back. A complete sample is
 * built once, and the tests change its struct, its Json tree or its text before passing it on.
 * Writing is checked byte for byte, and reading is checked by comparing the decoded struct with
 * the sample. Bad input on either side must surface as JsonError, so callers have one type to
 * catch. The depth helper ties the real shape of a manifest to the nesting limit that decoding
 * enforces.
 */
#include "ZelvorCore/Capture/CaptureManifest.hpp"
#include "ZelvorCore/DiagnosticsTestSupport.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <limits>
#include <string>

using namespace zelvor;

namespace {

// Leaves gaps, diagnostics and captureBackend at their defaults, which the tests for absent values
// depend on. The fractions 29.25 and 0.125 are exact in binary, so the expected text does not
// hinge on rounding.
CaptureManifest sampleManifest() {
    CaptureManifest m;
    m.captureId = "0b8e6f7c-3f52-4d1e-9a0b-5c6d7e8f9a0b";
    m.capturedAt = "2026-03-01T12:34:56Z";
    m.requestedSeconds = 30;
    m.actualSeconds = 29.25;
    m.endedBeforeTriggerSeconds = 0.125;
    m.source = CaptureSource{"display", 69, 1920, 1080};
    m.codec = std::string(CaptureManifest::codecH264);
    m.framesPerSecond = 15;
    m.encodedFrameCount = 439;
    m.bufferedBytes = 12'345'678;
    m.selection = std::string(CaptureManifest::selectionDescription);
    m.networkCapture = std::string(CaptureManifest::networkCaptureDescription);
    return m;
}

// Mixes a negative number, empty optionals, an unknown thermal state and a truncation flag set on
// one history only, so a round trip that loses one of them no longer compares equal.
CaptureDiagnostics sampleDiagnostics() {
    CaptureDiagnostics d;
    d.environment = test::sampleEnvironment();
    d.networkPath.samples.push_back(NetworkPathSample{0, -3.5, NetworkPathState::Status::satisfied,
                                                      {NetworkPathState::Interface::wifi}, false, false});
    d.systemState.historyTruncated = true;
    d.systemState.samples.push_back(SystemStateSample{0, std::nullopt, std::nullopt, SystemState::Thermal::unknown});
    return d;
}

} // namespace

TEST(CaptureManifest, WritesSortedPrettyKeysWithoutAbsentOptionals) {
    // Whole doubles keep their fraction (30.0) while integers do not (15). An empty gap list is
    // still written, but unset diagnostics and captureBackend leave no key at all. The version
    // appears although the sample never sets it.
    const std::string expected = R"({
  "actualSeconds": 29.25,
  "bufferedBytes": 12345678,
  "captureId": "0b8e6f7c-3f52-4d1e-9a0b-5c6d7e8f9a0b",
  "capturedAt": "2026-03-01T12:34:56Z",
  "codec": "h264",
  "encodedFrameCount": 439,
  "endedBeforeTriggerSeconds": 0.125,
  "framesPerSecond": 15,
  "gaps": [],
  "networkCapture": "request capture not implemented; passive path state only",
  "requestedSeconds": 30.0,
  "selection": "Starts at the first retained keyframe at or after the requested start; ends at the last valid frame at or before the capture trigger. Warm-up, interruptions and keyframe alignment may shorten the clip.",
  "source": {
    "height": 1080,
    "id": 69,
    "kind": "display",
    "width": 1920
  },
  "v": 1
})";
    EXPECT_EQ(sampleManifest().encoded(), expected);
}

TEST(CaptureManifest, RoundTripsEveryField) {
    auto m = sampleManifest();
    m.gaps = {CaptureGap{0, 0.4, "Capture was interrupted."}, CaptureGap{12.5, 13, "Video encoding failed."}};
    m.diagnostics = sampleDiagnostics();
    m.captureBackend = CaptureBackend::avFoundation;
    const auto text = m.encoded();
    // Looks at the text as well as the decoded value, because a key misspelled the same way in
    // writer and reader would still round-trip.
    EXPECT_NE(text.find("\"captureBackend\": \"avFoundation\""), std::string::npos);
    EXPECT_NE(text.find("\"diagnostics\": {"), std::string::npos);
    EXPECT_EQ(CaptureManifest::decode(text), m);

    const auto bare = CaptureManifest::decode(sampleManifest().encoded());
    EXPECT_FALSE(bare.diagnostics);
    EXPECT_FALSE(bare.captureBackend);
    EXPECT_TRUE(bare.gaps.empty());
    EXPECT_EQ(bare, sampleManifest());
}

// A null optional must equal a missing one, and unfamiliar keys are ignored both at the top level
// and inside source, so a document with added keys still reads.
TEST(CaptureManifest, NullOptionalsAndUnknownKeysReadAsAbsent) {
    auto json = sampleManifest().toJson();
    json["diagnostics"] = nullptr;
    json["captureBackend"] = nullptr;
    json["futureKey"] = {{"anything", 1}};
    json["source"]["scale"] = 2;
    const auto m = CaptureManifest::fromJson(json);
    EXPECT_FALSE(m.diagnostics);
    EXPECT_FALSE(m.captureBackend);
    EXPECT_EQ(m, sampleManifest());
}

// 15.0 is stored as a floating-point value in the tree, yet must fill an integer field. Only a
// real fraction is refused, as the 15.5 case below shows.
TEST(CaptureManifest, IntegralFloatsReadAsIntegers) {
    auto json = sampleManifest().toJson();
    json["framesPerSecond"] = 15.0;
    json["source"]["id"] = 69.0;
    EXPECT_EQ(CaptureManifest::fromJson(json), sampleManifest());
}

TEST(CaptureManifest, RefusesMalformedDocuments) {
    struct Case {
        const char* name;
        void (*change)(Json&);
    };
    // One defect per row. The id 4294967296 is 2^32, one more than a 32-bit unsigned field can
    // hold, so it must be refused and not wrap to 0.
    const Case cases[] = {
        {"missing codec", [](Json& j) { j.erase("codec"); }},
        {"missing gaps", [](Json& j) { j.erase("gaps"); }},
        {"missing v", [](Json& j) { j.erase("v"); }},
        {"string number", [](Json& j) { j["requestedSeconds"] = "30"; }},
        {"number string", [](Json& j) { j["captureId"] = 7; }},
        {"bool integer", [](Json& j) { j["encodedFrameCount"] = true; }},
        {"fractional integer", [](Json& j) { j["framesPerSecond"] = 15.5; }},
        {"negative id", [](Json& j) { j["source"]["id"] = -1; }},
        {"id beyond 32 bits", [](Json& j) { j["source"]["id"] = 4294967296ull; }},
        {"source without height", [](Json& j) { j["source"].erase("height"); }},
        {"source not object", [](Json& j) { j["source"] = "display"; }},
        {"gap without reason", [](Json& j) { j["gaps"] = Json::array({{{"startSeconds", 0}, {"endSeconds", 1}}}); }},
        {"gap not object", [](Json& j) { j["gaps"] = Json::array({1}); }},
        {"gaps not array", [](Json& j) { j["gaps"] = Json::object(); }},
        {"unknown backend", [](Json& j) { j["captureBackend"] = "x11"; }},
        {"backend not string", [](Json& j) { j["captureBackend"] = 0; }},
        {"diagnostics not object", [](Json& j) { j["diagnostics"] = "none"; }},
        {"diagnostics without version", [](Json& j) {
             // Starts from complete diagnostics, so the erased version is the only possible cause
             // of the refusal.
             j["diagnostics"] = toJson(sampleDiagnostics());
             j["diagnostics"].erase("v");
         }},
        {"not an object", [](Json& j) { j = Json::array(); }},
    };
    for (const auto& c : cases) {
        // A fresh tree for each case keeps one row's damage from causing the next row's throw.
        auto json = sampleManifest().toJson();
        c.change(json);
        EXPECT_THROW(CaptureManifest::fromJson(json), JsonError) << c.name;
    }
    // Text that does not parse must raise the same type as a parsed tree of the wrong shape.
    EXPECT_THROW(CaptureManifest::decode("{"), JsonError);
}

// Counts container levels: a scalar is 0, an empty array is 1, and an object holding an object of
// scalars is 2.
int nestingDepth(const Json& value) {
    int deepest = 0;
    // The guard also ends the recursion: iterating over a JSON number or string yields that same
    // value, so without it the call would never bottom out.
    if (value.is_structured())
        for (const auto& child : value) deepest = std::max(deepest, nestingDepth(child));
    return value.is_structured() ? deepest + 1 : 0;
}

TEST(CaptureManifest, AFullManifestNestsFarLessThanDecodingAllows) {
    auto m = sampleManifest();
    m.gaps = {CaptureGap{0, 0.4, "Capture was interrupted."}};
    m.diagnostics = sampleDiagnostics();
    // The factor leaves room for a manifest to grow to four times its present depth before its own
    // reader would turn it away.
    EXPECT_LE(nestingDepth(m.toJson()) * 4, kMaximumJsonDepth);
}

TEST(CaptureManifest, ADamagedOrDeeplyNestedFileIsRefusedInASentenceOfOurs) {
    auto deep = sampleManifest().toJson().dump();
    // Inserted just after the opening brace and followed by a comma, so the document stays well
    // formed and only its 16,000 nested arrays can be the reason for refusal.
    deep.insert(1, "\"futureKey\":" + std::string(16'000, '[') + std::string(16'000, ']') + ",");
    for (const std::string& text : {std::string("{\"v\": 1,"), deep}) {
        try {
            (void)CaptureManifest::decode(text);
            ADD_FAILURE() << "decoded";
        } catch (const JsonError& error) {
            // Both kinds of damage give the same fixed sentence, with none of the JSON library's
            // own wording.
            EXPECT_EQ(error.what(), kDamagedDocumentMessage);
            EXPECT_EQ(std::string(error.what()).find("json.exception"), std::string::npos);
        }
    }
}

// JSON has no infinity or NaN, and the library would write null in their place, so encoding has to
// throw first.
TEST(CaptureManifest, RefusesToEncodeNumbersJsonCannotHold) {
    auto m = sampleManifest();
    m.gaps = {CaptureGap{0, std::numeric_limits<double>::infinity(), "x"}};
    EXPECT_THROW(m.encoded(), JsonError);
    // Starts over so that the infinite gap above cannot be what makes the second encode throw.
    m = sampleManifest();
    m.actualSeconds = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(m.encoded(), JsonError);
}
