/*
 * Stores which hosted report belongs to a capture and checks that record when it is read back.
 * load decodes the file, then holds it against the configured service, and a mismatch ends in
 * invalidRecord. decode alone does not make those comparisons. apply merges a newly reported
 * status in memory; writing it out is left to the caller, through save.
 */
#include "ZelvorHosted/Records/HostedCaptureLink.hpp"

#include "ZelvorHosted/Records/DisplayTitle.hpp"
#include "ZelvorHosted/Requests/HostedServiceError.hpp"
#include "ZelvorHosted/Records/RecordFile.hpp"
#include "ZelvorHosted/Records/RecordJson.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"

namespace zelvor {

namespace fs = std::filesystem;
using namespace hostedrecords;

namespace {

constexpr const char* kRecordName = "hosted.json";

// What follows the authority of an absolute address: path, query and
// fragment as written. None for an address without "scheme://".
std::optional<std::string_view> afterAuthority(std::string_view address) {
    const auto schemeEnd = address.find("://");
    if (schemeEnd == std::string_view::npos) return std::nullopt;
    const auto pathStart = address.find_first_of("/?#", schemeEnd + 3);
    return pathStart == std::string_view::npos ? std::string_view{} : address.substr(pathStart);
}

[[noreturn]] void invalidRecord() { throw HostedServiceError(HostedServiceError::Kind::invalidResponse); }

// The origin is checked first, then the rest of the address by exact comparison: for reportID "7",
// "/reports/7" passes while "/reports/7/" and "/reports/7?" do not.
void checkReportURL(const HostedCaptureLink& link, const HostedServiceConfiguration& configuration) {
    // On the origin, and stored absolute: resolving it must give it back as it stands.
    if (configuration.sameOriginURL(link.reportURL).absolute != link.reportURL) invalidRecord();
    // The page of this very report, with no query (not even an empty "?"), fragment or trailing slash.
    const auto rest = afterAuthority(link.reportURL);
    if (!rest || *rest != "/reports/" + link.reportID) invalidRecord();
}

} // namespace

std::optional<HostedCaptureLink> HostedCaptureLink::load(const fs::path& directory,
                                                         const HostedServiceConfiguration& configuration) {
    const std::optional<std::string> bytes = readRecordFile(directory, fileName, maximumFileBytes);
    if (!bytes) return std::nullopt;
    HostedCaptureLink link = decode(*bytes);
    if (link.serviceOrigin != configuration.baseURL()) invalidRecord();
    // Checked before the address, so the reportID that checkReportURL puts into the expected path
    // is already known to be a UUID.
    if (!isUuidText(link.captureID) || !isUuidText(link.reportID)) invalidRecord();
    checkReportURL(link, configuration);
    // A title is tidied rather than refused: an overlong one is cut and a blank one becomes none.
    // The file itself is not rewritten here.
    link.title = displayTitle(link.title);
    return link;
}

bool HostedCaptureLink::apply(const HostedReportStatus& report) {
    const std::string trimmed = trimmedText(report.title);
    // A blank reported title falls back to the current one, which may itself be none.
    std::optional<std::string> newTitle =
        trimmed.empty() ? title : std::optional(leadingCharacters(trimmed, kMaximumTitleCharacters));
    // Compared before the fields are overwritten, and after trimming: a known "Demo" reported
    // again as " Demo " with the same status is no change.
    const bool changed = status != report.status || newTitle != title;
    status = report.status;
    title = std::move(newTitle);
    return changed;
}

std::string HostedCaptureLink::encoded() const {
    OrderedJson json;
    json["captureID"] = captureID;
    json["reportID"] = reportID;
    json["serviceOrigin"] = serviceOrigin;
    json["reportURL"] = reportURL;
    json["status"] = status;
    if (title) json["title"] = *title;
    return encodeRecord(json);
}

HostedCaptureLink HostedCaptureLink::decode(std::string_view text) {
    const Json json = decodeRecordObject(text, kRecordName);
    HostedCaptureLink link;
    link.captureID = requiredString(json, "captureID", kRecordName);
    link.reportID = requiredString(json, "reportID", kRecordName);
    link.serviceOrigin = requiredString(json, "serviceOrigin", kRecordName);
    link.reportURL = requiredString(json, "reportURL", kRecordName);
    link.status = requiredString(json, "status", kRecordName);
    // Taken as stored; trimming and the length limit are applied in load.
    link.title = optionalString(json, "title", kRecordName);
    return link;
}

void HostedCaptureLink::save(const fs::path& directory) const {
    writeFileAtomically(directory / fileName, encoded());
}

} // namespace zelvor
