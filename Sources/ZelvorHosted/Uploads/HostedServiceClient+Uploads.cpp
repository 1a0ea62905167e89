/*
 * Sends a capture's media to the addresses the service granted, then reports the upload as
 * complete. uploadRequest() checks a grant and reduces it to a kind, an address and a content
 * type; uploadAndComplete() sends such requests one after another through upload() and posts the
 * completion last. The generation is checked before each of these requests and again before the
 * final answer is used.
 */
#include "ZelvorHosted/Requests/HostedServiceClient.hpp"
#include "ZelvorHosted/Requests/InternetDate.hpp"
#include "ZelvorHosted/Requests/ServiceJson.hpp"

#include <limits>

namespace zelvor {

namespace {

using Kind = HostedServiceError::Kind;
using hosted::invalidResponse;

std::optional<std::string> contentTypeOf(std::string_view kind) {
    if (kind == "video") return "video/mp4";
    if (kind == "firstFrame" || kind == "finalFrame") return "image/png";
    return std::nullopt;
}

} // namespace

std::string HostedServiceClient::validatedUploadURL(std::string_view address) const {
    const auto parsed = WebAddress::parse(address);
    if (!parsed) invalidResponse();
    const auto host = parsed->lowercaseHost();
    if (!host || host->empty()) invalidResponse();
    // Checked ahead of the three ways to accept an address, so none of them admits a user, a
    // password or a fragment.
    if (parsed->user || parsed->password || parsed->fragment) invalidResponse();
    const bool https = parsed->scheme == "https";
    // A missing port and an explicit 443 both pass; 8443 does not.
    const bool blobAPIPort = !parsed->port || *parsed->port == "443";
    if (https && !uploadHosts_.blobAPIHost.empty() && *host == uploadHosts_.blobAPIHost && blobAPIPort &&
        parsed->path == "/api/blob/")
        return parsed->absolute;
    const std::string& suffix = uploadHosts_.blobHostSuffix;
    // The leading dot ties the match to a whole label: ".blob.example" accepts "a.blob.example"
    // but not "myblob.example". The length test matters because every host ends with an empty
    // suffix.
    if (https && suffix.size() > 1 && suffix.front() == '.' && host->ends_with(suffix)) return parsed->absolute;
    return configuration_.sameOriginURL(address).absolute;
}

HostedUploadRequest HostedServiceClient::uploadRequest(const HostedUploadGrant& grant) const {
    const auto contentType = contentTypeOf(grant.kind);
    if (!contentType || grant.method != "PUT") invalidResponse();
    const auto expiry = parseInternetDate(grant.expiresAt);
    // A grant that expires at this very moment is already refused.
    if (!expiry || *expiry <= now()) invalidResponse();
    std::string url = validatedUploadURL(grant.url);
    // Exactly one header is accepted because upload() sends only the Content-Type derived from the
    // kind and would lose any other. The name may be in any case, the value must match exactly:
    // "image/PNG" is refused for a frame.
    if (grant.headers.size() != 1) invalidResponse();
    const auto& [name, value] = grant.headers.front();
    if (asciiLowercase(name) != "content-type" || value != *contentType) invalidResponse();
    return HostedUploadRequest{grant.kind, std::move(url), *contentType};
}

// `bodies` is held by reference across the wait, so the caller must keep it alive until the task
// ends; uploadAndComplete() does so with its own copy.
Task<> HostedServiceClient::upload(HostedUploadRequest upload, const HostedUploadBodies& bodies) {
    HttpRequest request;
    request.url = upload.url;
    request.method = "PUT";
    request.headers.push_back("Content-Type: " + upload.contentType);
    if (upload.kind == "video") {
        request.file = bodies.video;
        request.fileSize = bodies.videoBytes;
        request.fileSHA256 = bodies.videoSHA256;
    } else {
        // Any kind other than the first two counts as the final frame, which relies on
        // uploadRequest() admitting just three kinds.
        request.body = upload.kind == "firstFrame" ? bodies.firstFrame : bodies.finalFrame;
    }
    request.stallSeconds = stallSeconds_;
    request.totalSeconds = totalSeconds_;
    request.keepResponseBody = false;
    request.responseCap = std::numeric_limits<std::size_t>::max();
    HttpResponse response;
    try {
        response = co_await transport_.send(std::move(request));
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        // A cancelled transfer may surface as an ordinary transport error; it is still reported as
        // a cancellation, not as a failed upload.
        if (isCancelled()) throw CancellationError();
        throw HostedServiceError(Kind::uploadFailed);
    }
    // Tested before the general range, which would turn a redirect into uploadFailed: 302 gives
    // redirectRejected, 404 gives uploadFailed, 204 passes.
    if (response.status >= 300 && response.status <= 399) throw HostedServiceError(Kind::redirectRejected);
    if (response.status < 200 || response.status > 299) throw HostedServiceError(Kind::uploadFailed);
}

Task<HostedCompletion> HostedServiceClient::uploadAndComplete(std::vector<HostedUploadRequest> uploads,
                                                              HostedUploadBodies bodies, std::string reportID,
                                                              std::string reportURL, std::string bearer,
                                                              Uuid generation) {
    co_await executor_.hop();
    // The first upload that throws ends the loop, so a report with a missing part is not
    // completed.
    for (const HostedUploadRequest& each : uploads) {
        checkGeneration(generation);
        co_await upload(each, bodies);
    }
    checkGeneration(generation);
    const std::string body =
        co_await requestData("/api/reports/" + reportID + "/complete", "POST", std::nullopt, bearer);
    const Json answer = hosted::decodeAnswer(body);
    HostedCompletion completion{hosted::requiredString(answer, "reportId"), hosted::requiredString(answer, "reportUrl"),
                                hosted::requiredString(answer, "status")};
    checkGeneration(generation);
    if (completion.reportID != reportID) invalidResponse();
    completion.reportURL = validatedReportURL(completion.reportURL, completion.reportID);
    // The answer must name the report the caller started, by ID and by address, the address
    // compared in the form validatedReportURL() returns.
    if (completion.reportURL != reportURL) invalidResponse();
    co_return completion;
}

} // namespace zelvor
