/*
 * Converts the selection record to and from JSON text. decode() checks that the required keys are
 * present and have the right types, using small helpers that name the offending key in a
 * JsonError. Whether the values make sense is decided later, when the report input folder is
 * validated.
 */
#include "ZelvorReportInput/CaptureReviewPreparation.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

namespace zelvor {

namespace {

using Selection = CaptureReviewPreparation::Selection;

// The result refers into the object, which must outlive it. A key holding null counts as present
// and then fails the caller's type check.
const Json& required(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) throw JsonError(std::string("The selection record has no \"") + key + "\".");
    return *found;
}

[[noreturn]] void wrongType(const char* key) {
    throw JsonError(std::string("The selection record's \"") + key + "\" has the wrong type.");
}

std::string requiredString(const Json& object, const char* key) {
    const Json& value = required(object, key);
    if (!value.is_string()) wrongType(key);
    return value.get<std::string>();
}

// Integers are accepted too, so 5 reads as 5.0.
double requiredDouble(const Json& object, const char* key) {
    const Json& value = required(object, key);
    if (!value.is_number()) wrongType(key);
    return value.get<double>();
}

// Non-negative integers may be stored as unsigned, and one above the signed maximum would turn
// negative when cast, so it is refused. A fraction form such as 1.0 is refused as well.
std::int64_t requiredInteger(const Json& object, const char* key) {
    const Json& value = required(object, key);
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) wrongType(key);
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    }
    if (!value.is_number_integer()) wrongType(key);
    return value.get<std::int64_t>();
}

} // namespace

// The JSON library writes NaN and infinity as null, which decode() would refuse, so they are
// stopped before anything is written.
std::string Selection::encoded() const {
    // The record keeps its declaration order; only the manifests are sorted.
    for (const double value : {startSeconds, endSeconds, sourceDurationSeconds})
        if (!std::isfinite(value))
            throw JsonError("A number in the document is not finite and cannot be written as JSON.");
    nlohmann::ordered_json json;
    json["v"] = v;
    json["captureID"] = captureID;
    json["startSeconds"] = startSeconds;
    json["endSeconds"] = endSeconds;
    json["sourceDurationSeconds"] = sourceDurationSeconds;
    json["sourceVideoSHA256"] = sourceVideoSHA256;
    json["sourceManifestSHA256"] = sourceManifestSHA256;
    json["videoSHA256"] = videoSHA256;
    json["manifestSHA256"] = manifestSHA256;
    json["contextSHA256"] = contextSHA256;
    // An unset value leaves the key out, and decode() then gives an unset value again.
    if (permitsPreflightEditing) json["permitsPreflightEditing"] = *permitsPreflightEditing;
    return json.dump();
}

// Unknown keys are ignored. Ranges, the version number and the digests are not checked here.
Selection Selection::decode(std::string_view text) {
    const Json json = decodeJson(text);
    if (!json.is_object()) throw JsonError("The selection record is not a JSON object.");
    Selection selection;
    selection.v = requiredInteger(json, "v");
    selection.captureID = requiredString(json, "captureID");
    selection.startSeconds = requiredDouble(json, "startSeconds");
    selection.endSeconds = requiredDouble(json, "endSeconds");
    selection.sourceDurationSeconds = requiredDouble(json, "sourceDurationSeconds");
    selection.sourceVideoSHA256 = requiredString(json, "sourceVideoSHA256");
    selection.sourceManifestSHA256 = requiredString(json, "sourceManifestSHA256");
    selection.videoSHA256 = requiredString(json, "videoSHA256");
    selection.manifestSHA256 = requiredString(json, "manifestSHA256");
    selection.contextSHA256 = requiredString(json, "contextSHA256");
    // A missing or null key leaves the value unset, which editingAllowed() treats as not
    // permitted.
    if (const auto found = json.find("permitsPreflightEditing"); found != json.end() && !found->is_null()) {
        if (!found->is_boolean()) wrongType("permitsPreflightEditing");
        selection.permitsPreflightEditing = found->get<bool>();
    }
    return selection;
}

} // namespace zelvor
