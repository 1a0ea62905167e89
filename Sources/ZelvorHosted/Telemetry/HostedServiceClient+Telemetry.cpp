#include "ZelvorHosted/Requests/HostedServiceClient.hpp"
#include "ZelvorHosted/Requests/HostedServiceError.hpp"

#include <limits>

namespace zelvor {

namespace {
using Kind = HostedServiceError::Kind;
} // namespace

Task<> HostedServiceClient::sendTelemetry(NativeTelemetryBatch batch) {
    co_await executor_.hop();
    checkCancellation();
    Task<std::string> bearing = activeBearer();
    const std::string bearer = co_await bearing;
    std::optional<std::string> body = batch.uploadBody();
    if (!body) throw HostedServiceError(Kind::invalidResponse);
    const WebAddress address = configuration_.sameOriginURL(NativeTelemetryBatch::uploadPath);

    HttpRequest request;
    request.url = address.absolute;
    request.method = "POST";
    request.headers = {"Content-Type: application/json", "Authorization: Bearer " + bearer};
    request.body = std::move(body);
    request.stallSeconds = NativeTelemetryBatch::uploadIdleTimeoutSeconds;
    request.totalSeconds = NativeTelemetryBatch::uploadTotalTimeoutSeconds;
    // The answer's body means nothing here; it is neither kept nor capped.
    request.keepResponseBody = false;
    request.responseCap = std::numeric_limits<std::size_t>::max();
    // Transport failures pass through: the recorder drops the batch whatever went wrong.
    Task<HttpResponse> sending = transport_.send(std::move(request));
    const HttpResponse response = co_await sending;
    // Only 204 means the batch was taken; a 401 is not this request's to act on.
    if (response.status != NativeTelemetryBatch::acceptedStatus) throw HostedServiceError(Kind::serviceUnavailable);
}

} // namespace zelvor
