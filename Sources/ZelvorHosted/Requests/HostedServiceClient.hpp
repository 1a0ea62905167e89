#pragma once
#include "ZelvorHosted/Reports/HostedReportStatus.hpp"
#include "ZelvorHosted/Requests/HostedCredential.hpp"
#include "ZelvorHosted/Requests/HostedServiceConfiguration.hpp"
#include "ZelvorHosted/Requests/HttpTransport.hpp"
#include "ZelvorHosted/SignIn/HostedSignIn.hpp"
#include "ZelvorHosted/Uploads/HostedUploadGrant.hpp"
#include "ZelvorPlatform/Async/Task.hpp"
#include "ZelvorPlatform/Files/Uuid.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zelvor {

// How a client is made; every field has a production default.
struct HostedServiceClientOptions {
    // Where the credential is kept; the desktop keyring for the origin when none.
    std::unique_ptr<HostedCredentialStore> credentials;
    // Certificate trust and name resolution (tests only; the system's by default).
    HttpTrust trust;
    // The wall clock that expiry dates are compared with.
    std::function<std::chrono::system_clock::time_point()> now;
    // Limits of every request: no progress for this long, and the whole transfer.
    double stallSeconds = 60;
    double totalSeconds = 300;
    // Blob hosts that uploads may go to besides the service origin.
    HostedUploadHosts uploadHosts;
};

// The client of the hosted report service: sign-in with the device
// credential, report status and share links, uploads. One per application.
//
// Every field is confined to the client's executor: each operation hops
// there first, so operations run one at a time between their suspension
// points (the network calls, which run on the transport's own thread). While
// one waits on the network another may run, sign-out included; results of an
// old sign-in are dropped by `sessionGeneration`, renewed by beginSignIn()
// and signOut(), never by locks. The client must outlive every task it returned.
class HostedServiceClient {
public:
    using Options = HostedServiceClientOptions;


    HostedServiceClient(ExecutorRef executor, HostedServiceConfiguration configuration, Options options = {});
    ~HostedServiceClient();
    HostedServiceClient(const HostedServiceClient&) = delete;
    HostedServiceClient& operator=(const HostedServiceClient&) = delete;

    const HostedServiceConfiguration& configuration() const { return configuration_; }

    // --- sign-in ---

    // The stored sign-in, without the network; an expired one is removed.
    Task<HostedSignInStatus> savedSignInStatus();
    // Starts a new sign-in and stores its unapproved credential.
    Task<HostedSignInChallenge> beginSignIn();
    // Asks the service once whether the pairing was approved: pending or approved.
    Task<HostedSignInStatus> pollSignIn();
    // Forgets the credential here, then asks the service to revoke it;
    // revokedLocallyOnly when the service did not confirm.
    Task<> signOut();

    // --- reports ---

    Task<HostedReportStatus> fetchReport(std::string id);
    // A link to the report for coding agents: the share address with format=markdown.
    Task<std::string> agentShareLink(std::string reportID);

    // --- uploads ---

    // The address of a grant: on the blob upload interface, on a blob host,
    // or on the service origin; invalidResponse otherwise.
    std::string validatedUploadURL(std::string_view address) const;
    // Checks a grant (kind, method, expiry, address, its one header) and
    // turns it into the request that uploads its file.
    HostedUploadRequest uploadRequest(const HostedUploadGrant& grant) const;
    // The upload phase of a report created in the status "uploading": each
    // upload in order, one at a time, then the completion request, checked
    // against the created report. The session generation is checked before
    // each upload, before the completion and after it. Recording the result
    // in the clip's hosted record is the submission's step.
    Task<HostedCompletion> uploadAndComplete(std::vector<HostedUploadRequest> uploads, HostedUploadBodies bodies,
                                             std::string reportID, std::string reportURL, std::string bearer,
                                             Uuid generation);

    // --- the request layer the hosted operations stand on ---

    // One JSON request on the service origin; the body of a 2xx answer.
    // Maps every other outcome to HostedServiceError (or CancellationError).
    Task<std::string> requestData(std::string path, std::string method, std::optional<std::string> body,
                                  std::optional<std::string> bearer);
    // The absolute report page of `id`: on the origin, path "/reports/" + id, no query.
    std::string validatedReportURL(std::string_view address, std::string_view id) const;
    // The token of an approved, unexpired credential; signInRequired otherwise.
    // Call on the client's executor.
    std::string activeBearer();
    // The identity of the current sign-in session. Call on the client's executor.
    const Uuid& sessionGeneration() const { return sessionGeneration_; }
    // Throws CancellationError when the task is cancelled or the session changed.
    void checkGeneration(const Uuid& generation) const;

    static constexpr std::size_t maximumResponseBytes = 2'000'000;

private:
    std::chrono::system_clock::time_point now() const { return now_(); }
    // A new sign-in session: running operations of the old one end when they resume.
    void renewSession();
    HttpRequest jsonRequest(const WebAddress& address, const std::string& method, std::optional<std::string> body,
                            const std::optional<std::string>& bearer) const;
    void forgetRejectedCredential(const std::optional<std::string>& bearer);
    Task<> upload(HostedUploadRequest upload, const HostedUploadBodies& bodies);

    ExecutorRef executor_;
    HostedServiceConfiguration configuration_;
    std::unique_ptr<HostedCredentialStore> credentials_;
    std::function<std::chrono::system_clock::time_point()> now_;
    double stallSeconds_;
    double totalSeconds_;
    HostedUploadHosts uploadHosts_;
    Uuid sessionGeneration_ = Uuid::random();
    HttpTransport transport_;
};

} // namespace zelvor
