/*
 * Fetches a report's state and obtains its share link for agents. Both operations hop to the
 * client's executor, check the id, take the stored bearer, send one request and then verify the
 * answer before returning any of it. An answer that names another report, an unknown status or an
 * address of the wrong shape ends as invalidResponse.
 */
#include "ZelvorHosted/Requests/HostedServiceClient.hpp"
#include "ZelvorHosted/Requests/ServiceJson.hpp"
#include "ZelvorHosted/Requests/ServiceText.hpp"

#include <algorithm>
#include <array>

namespace zelvor {

namespace {

using hosted::invalidResponse;

// Matched exactly, letter case included; a status missing from this list makes fetchReport refuse
// the whole answer.
constexpr std::array<std::string_view, 5> kReportStatuses = {"uploading", "queued", "generating", "ready", "failed"};
constexpr std::string_view kSharePrefix = "/s/";
constexpr std::size_t kShareTokenLength = 43;

bool isShareTokenCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The share address's path exactly as the service wrote it: a token spelled
// with percent-escapes is refused, not decoded into a passing one.
bool isSharePath(std::string_view path) {
    if (!path.starts_with(kSharePrefix)) return false;
    const std::string_view token = path.substr(kSharePrefix.size());
    // With the three characters of the prefix, a passing path is exactly 46 characters long. A
    // further "/" or a "%" fails the character test.
    return token.size() == kShareTokenLength && std::all_of(token.begin(), token.end(), isShareTokenCharacter);
}

} // namespace

bool isHostedReportStatus(std::string_view status) {
    return std::find(kReportStatuses.begin(), kReportStatuses.end(), status) != kReportStatuses.end();
}

Task<HostedReportStatus> HostedServiceClient::fetchReport(std::string id) {
    co_await executor_.hop();
    // Checked before the id becomes part of the request path, so it cannot add a segment or a
    // query there.
    if (!isUuidText(id)) invalidResponse();
    Task<std::string> bearing = activeBearer();
    const std::string bearer = co_await bearing;
    const std::string body = co_await requestData("/api/reports/" + id, "GET", std::nullopt, bearer);
    const Json answer = hosted::decodeAnswer(body);
    HostedReportStatus report;
    report.id = hosted::requiredString(answer, "id");
    report.title = hosted::optionalString(answer, "title").value_or("");
    report.markdown = hosted::optionalString(answer, "markdown").value_or("");
    report.version = hosted::requiredInteger(answer, "version");
    report.status = hosted::requiredString(answer, "status");
    report.errorCode = hosted::optionalString(answer, "errorCode");
    const std::string address = hosted::requiredString(answer, "reportUrl");
    // The comparison is byte for byte, so the service must repeat the id in the letter case it was
    // asked with.
    if (report.id != id) invalidResponse();
    if (!isHostedReportStatus(report.status)) invalidResponse();
    report.reportURL = validatedReportURL(address, id);
    co_return report;
}

Task<std::string> HostedServiceClient::agentShareLink(std::string reportID) {
    co_await executor_.hop();
    if (!isUuidText(reportID)) invalidResponse();
    // Copied before the first wait on the store or the network, so a sign-in or sign-out during
    // either wait shows up as a difference below.
    const Uuid generation = sessionGeneration_;
    Task<std::string> bearing = activeBearer();
    const std::string bearer = co_await bearing;
    const std::string body = co_await requestData("/api/reports/" + reportID + "/share", "POST", std::nullopt, bearer);
    const std::string url = hosted::requiredString(hosted::decodeAnswer(body), "url");
    // The link was made for the session that asked; if that session has been renewed meanwhile,
    // the caller gets CancellationError instead of the link.
    checkGeneration(generation);
    const WebAddress share = configuration_.sameOriginURL(url);
    if (share.query || !isSharePath(share.path)) invalidResponse();
    // A reference that is just a query keeps the base's path and replaces its query: "/s/abc"
    // would become "/s/abc?format=markdown". That is why an address already carrying a query was
    // refused above.
    const auto link = WebAddress::resolve("?format=markdown", share.absolute);
    if (!link) invalidResponse();
    co_return link->absolute;
}

} // namespace zelvor
