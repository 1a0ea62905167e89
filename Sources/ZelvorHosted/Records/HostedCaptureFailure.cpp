/*
 * Keeps a small JSON reminder of a failed submission in a capture directory. load reads the file
 * under a size limit, decodes it and then compares version and origin, so a damaged reminder
 * throws while a foreign one counts as absent. encoded and decode must agree on the same three
 * keys.
 */
#include "ZelvorHosted/Records/HostedCaptureFailure.hpp"

#include "ZelvorHosted/Records/RecordFile.hpp"
#include "ZelvorHosted/Records/RecordJson.hpp"
#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"

#include <cerrno>
#include <unistd.h>

namespace zelvor {

namespace fs = std::filesystem;
using namespace hostedrecords;

namespace {
// Names the record in decoding errors; the path on disk is built from fileName.
constexpr const char* kRecordName = "hosted-failure.json";
} // namespace

void HostedCaptureFailure::save(const fs::path& directory) const {
    writeFileAtomically(directory / fileName, encoded());
}

std::optional<HostedCaptureFailure> HostedCaptureFailure::load(const fs::path& directory, std::string_view origin) {
    const std::optional<std::string> bytes = readRecordFile(directory, fileName, maximumFileBytes);
    if (!bytes) return std::nullopt;
    // Decoding comes before the version check: a file with v 2 and a known stage yields none, but
    // an unknown stage throws whatever the version.
    HostedCaptureFailure failure = decode(*bytes);
    // A reminder of another version or for another service is none of this build's business.
    if (failure.v != 1 || failure.origin != origin) return std::nullopt;
    return failure;
}

void HostedCaptureFailure::remove(const fs::path& directory) {
    const fs::path path = directory / fileName;
    // A file that is already gone counts as removed, so the call can be repeated.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw posixError(errno, "unlink " + path.string());
}

std::string HostedCaptureFailure::encoded() const {
    OrderedJson json;
    json["v"] = v;
    json["origin"] = origin;
    json["stage"] = rawValue(stage);
    return encodeRecord(json);
}

HostedCaptureFailure HostedCaptureFailure::decode(std::string_view text) {
    const Json json = decodeRecordObject(text, kRecordName);
    HostedCaptureFailure failure;
    failure.v = requiredInteger(json, "v", kRecordName);
    failure.origin = requiredString(json, "origin", kRecordName);
    const std::string stage = requiredString(json, "stage", kRecordName);
    const auto known = fromRawValue<Stage>(stage);
    // Rejected rather than skipped, because stage starts as upload and would otherwise name the
    // wrong step.
    if (!known)
        throw JsonError(std::string(kDamagedDocumentMessage), std::string(kRecordName) + ": unknown stage \"" + stage + "\"");
    failure.stage = *known;
    return failure;
}

} // namespace zelvor
