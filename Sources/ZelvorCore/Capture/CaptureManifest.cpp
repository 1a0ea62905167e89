/*
 * Converts a capture manifest to JSON text and back. Writing assembles one object with nested
 * source and gap values; reading takes the keys one at a time through small typed readers, and the
 * first value that does not fit throws, so a caller never receives a half-read manifest. Types and
 * integer ranges are checked, but not relations between values, such as a gap ending after it
 * starts. A key added to one direction has to be added to the other, or it is lost on a round
 * trip.
 */
#include "ZelvorCore/Capture/CaptureManifest.hpp"

#include <cmath>
#include <limits>

namespace zelvor {

namespace {

// Names the key without its path: a gap lacking its reason reads manifest: "reason" is missing,
// with no hint of which gap.
[[noreturn]] void fail(std::string_view key, std::string_view problem) {
    throw JsonError("manifest: \"" + std::string(key) + "\" " + std::string(problem));
}

// Returns a reference into the object, which must outlive its use. A null value passes here and is
// refused by the caller's type check.
const Json& required(const Json& object, std::string_view key) {
    if (!object.is_object()) fail(key, "belongs to a value that is not an object");
    const auto it = object.find(key);
    if (it == object.end()) fail(key, "is missing");
    return *it;
}

// Absent when missing or null.
const Json* optional(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::string readString(const Json& object, std::string_view key) {
    const Json& value = required(object, key);
    if (!value.is_string()) fail(key, "is not a string");
    return value.get<std::string>();
}

double readDouble(const Json& object, std::string_view key) {
    const Json& value = required(object, key);
    // Integers pass as well, so 60 and 60.0 read the same.
    if (!value.is_number()) fail(key, "is not a number");
    return value.get<double>();
}

// A whole number within [low, high]; a float is accepted only when integral.
std::int64_t readInteger(const Json& object, std::string_view key, std::int64_t low, std::int64_t high) {
    const Json& value = required(object, key);
    // Tested before the signed form because is_number_integer is true for unsigned values too;
    // read as signed, 2^63 would turn negative instead of being refused.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        // Only the upper bound is compared, which relies on low being at most 0 and high not being
        // negative, as in the calls here.
        if (n <= static_cast<std::uint64_t>(high)) return static_cast<std::int64_t>(n);
    } else if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n >= low && n <= high) return n;
    } else if (value.is_number_float()) {
        const double d = value.get<double>();
        // The bounds come before the cast because converting a double outside the 64-bit range is
        // undefined. The largest 64-bit integer becomes 2^63 as a double and adding 1 leaves it
        // there, so the strict comparison is what keeps 2^63 out. 15.0 reads as 15, while 15.5
        // ends at the range failure below.
        if (std::isfinite(d) && std::trunc(d) == d && d >= static_cast<double>(low) &&
            d < static_cast<double>(high) + 1.0 && d < 9223372036854775808.0)
            return static_cast<std::int64_t>(d);
    } else {
        fail(key, "is not an integer");
    }
    fail(key, "is out of range");
}

std::int64_t readInt(const Json& object, std::string_view key) {
    return readInteger(object, key, std::numeric_limits<std::int64_t>::min(),
                       std::numeric_limits<std::int64_t>::max());
}

Json sourceJson(const CaptureSource& source) {
    return Json{{"kind", source.kind}, {"id", source.id}, {"width", source.width}, {"height", source.height}};
}

CaptureSource readSource(const Json& json) {
    // Each range is that of the type it is cast to, so no cast changes a value: an id of -1 fails
    // instead of wrapping to 4294967295.
    return CaptureSource{
        readString(json, "kind"),
        static_cast<std::uint32_t>(readInteger(json, "id", 0, std::numeric_limits<std::uint32_t>::max())),
        static_cast<int>(readInteger(json, "width", std::numeric_limits<int>::min(), std::numeric_limits<int>::max())),
        static_cast<int>(readInteger(json, "height", std::numeric_limits<int>::min(), std::numeric_limits<int>::max())),
    };
}

Json gapJson(const CaptureGap& gap) {
    return Json{{"startSeconds", gap.startSeconds}, {"endSeconds", gap.endSeconds}, {"reason", gap.reason}};
}

CaptureGap readGap(const Json& json) {
    return CaptureGap{readDouble(json, "startSeconds"), readDouble(json, "endSeconds"), readString(json, "reason")};
}

} // namespace

Json CaptureManifest::toJson() const {
    // Starting from an explicit array makes a manifest without gaps write []; a default Json is
    // null, which fromJson refuses for this key.
    Json gapArray = Json::array();
    for (const auto& gap : gaps) gapArray.push_back(gapJson(gap));
    Json json{
        {"v", v},
        {"captureId", captureId},
        {"capturedAt", capturedAt},
        {"requestedSeconds", requestedSeconds},
        {"actualSeconds", actualSeconds},
        {"endedBeforeTriggerSeconds", endedBeforeTriggerSeconds},
        {"source", sourceJson(source)},
        {"gaps", std::move(gapArray)},
        {"codec", codec},
        {"framesPerSecond", framesPerSecond},
        {"encodedFrameCount", encodedFrameCount},
        {"bufferedBytes", bufferedBytes},
        {"selection", selection},
        {"networkCapture", networkCapture},
    };
    // Optional parts are left out rather than written as null, though the reader takes both as
    // absent.
    if (diagnostics) json["diagnostics"] = zelvor::toJson(*diagnostics);
    if (captureBackend) json["captureBackend"] = std::string(rawValue(*captureBackend));
    return json;
}

CaptureManifest CaptureManifest::fromJson(const Json& json) {
    if (!json.is_object()) throw JsonError("manifest: the document is not an object");
    CaptureManifest manifest;
    manifest.v = readInt(json, "v");
    manifest.captureId = readString(json, "captureId");
    manifest.capturedAt = readString(json, "capturedAt");
    manifest.requestedSeconds = readDouble(json, "requestedSeconds");
    manifest.actualSeconds = readDouble(json, "actualSeconds");
    manifest.endedBeforeTriggerSeconds = readDouble(json, "endedBeforeTriggerSeconds");
    const Json& source = required(json, "source");
    // Checked here so that the message names "source"; readSource would blame "kind" instead.
    if (!source.is_object()) fail("source", "is not an object");
    manifest.source = readSource(source);
    const Json& gaps = required(json, "gaps");
    if (!gaps.is_array()) fail("gaps", "is not an array");
    // Gaps keep the document's order and are not held to readerGapLimit.
    for (const auto& gap : gaps) {
        if (!gap.is_object()) fail("gaps", "holds a value that is not an object");
        manifest.gaps.push_back(readGap(gap));
    }
    manifest.codec = readString(json, "codec");
    manifest.framesPerSecond = readInt(json, "framesPerSecond");
    manifest.encodedFrameCount = readInt(json, "encodedFrameCount");
    manifest.bufferedBytes = readInt(json, "bufferedBytes");
    manifest.selection = readString(json, "selection");
    manifest.networkCapture = readString(json, "networkCapture");
    if (const Json* diagnostics = optional(json, "diagnostics")) {
        if (!diagnostics->is_object()) fail("diagnostics", "is not an object");
        manifest.diagnostics = diagnosticsFromJson(*diagnostics);
    }
    if (const Json* backend = optional(json, "captureBackend")) {
        if (!backend->is_string()) fail("captureBackend", "is not a string");
        // The key may be absent, but a name that is present must match exactly: "avfoundation"
        // fails the whole read.
        manifest.captureBackend = fromRawValue<CaptureBackend>(backend->get<std::string>());
        if (!manifest.captureBackend) fail("captureBackend", "is not a capture backend");
    }
    return manifest;
}

// fittedForReaders measures this very text against the byte limit, so a change of style also
// changes how many diagnostics samples survive.
std::string CaptureManifest::encoded() const { return encodeJson(toJson(), JsonStyle::pretty); }

CaptureManifest CaptureManifest::decode(std::string_view text) { return fromJson(decodeJson(text)); }

} // namespace zelvor
