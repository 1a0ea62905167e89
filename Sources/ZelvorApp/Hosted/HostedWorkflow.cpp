/*
 * Builds the workflow, creates its service client on first demand and keeps the latest report's
 * capture id in step with the user defaults. The id is read back at construction, so it carries
 * over from one run to the next.
 */
#include "ZelvorApp/Hosted/HostedWorkflow.hpp"

#include "ZelvorApp/State/AppState.hpp"

#include <utility>

namespace zelvor {

HostedWorkflow::HostedWorkflow(AppState& state, std::optional<HostedServiceConfiguration> configuration,
                               MakeClient makeClient, ReportNotifications::Options notifications)
    : state_(state),
      configuration_(std::move(configuration)),
      makeClient_(std::move(makeClient)),
      latestHostedReportCaptureID_(state.defaults().string(latestHostedReportCaptureIDKey)),
      reportNotifications_(std::make_unique<ReportNotifications>(std::move(notifications))) {}

HostedServiceClient* HostedWorkflow::hostedClient() {
    // The flag, not the pointer, records the attempt: without a configuration the result stays
    // null and later calls do not try again.
    if (!clientMade_) {
        clientMade_ = true;
        if (configuration_) client_ = makeClient_ ? makeClient_(*configuration_) : productionClient();
    }
    return client_.get();
}

// Requires a configuration, which hostedClient checks before calling.
std::unique_ptr<HostedServiceClient> HostedWorkflow::productionClient() const {
    const BundleValues& bundle = state_.bundle();
    HostedServiceClient::Options options;
    options.uploadHosts = HostedUploadHosts::fromSettings(bundle.blobAPIHost, bundle.blobHostSuffix);
    return std::make_unique<HostedServiceClient>(state_.main().ref(), *configuration_, std::move(options));
}

// An absent id removes the stored default, so the next start finds none.
void HostedWorkflow::setLatestHostedReportCaptureID(std::optional<std::string> captureID) {
    latestHostedReportCaptureID_ = captureID;
    if (captureID)
        state_.defaults().set(latestHostedReportCaptureIDKey, *captureID);
    else
        state_.defaults().remove(latestHostedReportCaptureIDKey);
}

} // namespace zelvor
