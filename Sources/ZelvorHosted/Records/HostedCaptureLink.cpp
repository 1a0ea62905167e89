#include "ZelvorHosted/Records/HostedCaptureLink.hpp"

#include "ZelvorHosted/Records/DisplayTitle.hpp"
#include "ZelvorHosted/Records/HostedRecordError.hpp"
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

void checkReportURL(const HostedCaptureLink& link, const HostedRecordService& service) {
    // The rule's own refusal passes through; only an address it changes is ours to refuse.
    if (service.sameOriginURL(link.reportURL) != link.reportURL) throw HostedRecordError();
    // The page of this very report, with no query (not even an empty "?"), fragment or trailing slash.
    const auto rest = afterAuthority(link.reportURL);
    if (!rest || *rest != "/reports/" + link.reportID) throw HostedRecordError();
}

} // namespace

std::optional<HostedCaptureLink> HostedCaptureLink::load(const fs::path& directory,
                                                         const HostedRecordService& service) {
    const std::optional<std::string> bytes = readRecordFile(directory, fileName, maximumFileBytes);
    if (!bytes) return std::nullopt;
    HostedCaptureLink link = decode(*bytes);
    if (link.serviceOrigin != service.origin) throw HostedRecordError();
    if (!isUuidText(link.captureID) || !isUuidText(link.reportID)) throw HostedRecordError();
    checkReportURL(link, service);
    link.title = displayTitle(link.title);
    return link;
}

bool HostedCaptureLink::apply(std::string_view reportedStatus, const std::optional<std::string>& reportedTitle) {
    const std::string trimmed = reportedTitle ? trimmedText(*reportedTitle) : std::string();
    std::optional<std::string> newTitle =
        trimmed.empty() ? title : std::optional(leadingCharacters(trimmed, kMaximumTitleCharacters));
    const bool changed = status != reportedStatus || newTitle != title;
    status = std::string(reportedStatus);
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
    link.title = optionalString(json, "title", kRecordName);
    return link;
}

void HostedCaptureLink::save(const fs::path& directory) const {
    writeFileAtomically(directory / fileName, encoded());
}

} // namespace zelvor
