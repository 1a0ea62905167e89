#pragma once
#include "ZelvorHosted/Records/HostedCaptureLink.hpp"
#include "ZelvorHosted/Reports/HostedReportStatus.hpp"
#include "ZelvorHosted/Requests/HostedCredential.hpp"
#include "ZelvorHosted/Requests/HostedServiceConfiguration.hpp"
#include "ZelvorHosted/Requests/HttpTransport.hpp"
#include "ZelvorHosted/SignIn/HostedSignIn.hpp"
#include "ZelvorHosted/Submission/HostedSubmission.hpp"
#include "ZelvorHosted/Telemetry/NativeTelemetryBatch.hpp"
#include "ZelvorHosted/Uploads/HostedUploadGrant.hpp"
#include "ZelvorHosted/Video/HostedPreparedVideo.hpp"
#include "ZelvorHosted/Video/HostedVideoPreparation.hpp"
#include "ZelvorPlatform/Async/SerialQueue.hpp"
#include "ZelvorPlatform/Async/Task.hpp"
#include "ZelvorPlatform/Files/Uuid.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zelvor {

// How a client is made; every field has a production default.
struct HostedServiceClientOptions {
    // Where the credential is kept; the desktop keyring for the origin when none.
    std::unique_ptr<HostedCredentialStore> credentials;
    // Where the store is called, off the client's executor: a keyring may
    // block for as long as its unlock prompt stays open. A queue of the
    // client's own for the desktop keyring when none; a store given without
    // one is called on the client's executor.
    ExecutorRef credentialExecutor;
    // Certificate trust and name resolution (tests only; the system's by default).
    HttpTrust trust;
    // The wall clock that expiry dates are compared with.
    std::function<std::chrono::system_clock::time_point()> now;
    // Limits of every request: no progress for this long, and the whole transfer.
    double stallSeconds = 60;
    double totalSeconds = 300;
    // Blob hosts that uploads may go to besides the service origin.
    HostedUploadHosts uploadHosts;
    // Where a submission reads and checks its input and prepares its video
    // (decoding and hashing the clip), off the client's executor; a queue of
    // the client's own when none.
    ExecutorRef preparationExecutor;
    // Hears the steps of every new video preparation (tests count decodes).
    HostedVideoPreparation::StepObserver preparationObserver;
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
    // Awaited once per submission, right after the first hosted.json has been
    // written and before any upload; its own failure is ignored.
    using CreatedHandler = std::function<Task<>(HostedCaptureLink)>;
    // Receives the progress texts of a submission on the client's executor;
    // must return quickly and not keep the text.
    using ProgressHandler = std::function<void(const std::string&)>;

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

    // --- submission ---

    // Turns a saved clip into a hosted report: reads its input (report-input/
    // when the capture has a prepared one, else the capture itself with
    // `intent` as the note), prepares the video and its first and final frame
    // images (or reuses the cached preparation of the same unchanged clip),
    // marks the capture with hosted-submission-started.json, creates the
    // report, writes hosted.json, awaits `onCreated`, then (for a report
    // created "uploading") uploads the granted files and completes the report,
    // writing hosted.json again. Returns the record as last written.
    // HostedServiceError for a failed check, errors of the report input, the
    // files and the request layer pass through; a cancelled task or a sign-in
    // session renewed meanwhile ends it with CancellationError.
    Task<HostedCaptureLink> submitCapture(std::filesystem::path directory, std::string intent,
                                          CreatedHandler onCreated, ProgressHandler onProgress);
    // The preparation the latest submission made or reused, kept for a retry
    // of the same clip; none after a sign-in begins or at sign-out. Call on the
    // client's executor.
    const std::optional<HostedPreparedVideo>& preparedVideoCache() const { return preparedVideoCache_; }

    // --- telemetry ---

    // Sends one batch of reliability events with the device's credential.
    // signInRequired while signed out; invalidResponse for a batch that must
    // not be sent (nothing is sent then); serviceUnavailable for any answer
    // but 204 (a 401 here leaves the credential alone); transport failures
    // pass through as HttpTransferError.
    Task<> sendTelemetry(NativeTelemetryBatch batch);

    // --- the request layer the hosted operations stand on ---

    // One JSON request on the service origin; the body of a 2xx answer.
    // Maps every other outcome to HostedServiceError (or CancellationError).
    Task<std::string> requestData(std::string path, std::string method, std::optional<std::string> body,
                                  std::optional<std::string> bearer);
    // The absolute report page of `id`: on the origin, path "/reports/" + id, no query.
    std::string validatedReportURL(std::string_view address, std::string_view id) const;
    // The token of an approved, unexpired credential; signInRequired otherwise.
    Task<std::string> activeBearer();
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
    Task<> forgetRejectedCredential(std::optional<std::string> bearer);
    // The credential store's calls, each made on the credential executor.
    Task<std::optional<HostedCredential>> loadCredential();
    Task<> saveCredential(HostedCredential credential);
    Task<> removeCredential();
    Task<> upload(HostedUploadRequest upload, const HostedUploadBodies& bodies);
    // The input of a submission, read and checked on the preparation executor.
    Task<HostedSubmissionInput> submissionInput(std::filesystem::path directory, std::string intent);
    // The cached preparation when it still describes the clip, else a new one
    // made on the preparation executor.
    Task<HostedPreparedVideo> preparedVideo(std::filesystem::path clip);
    // The upload phase of a submission, ending with hosted.json rewritten.
    Task<HostedCaptureLink> uploadCapture(std::vector<HostedUploadRequest> uploads, HostedPreparedVideo video,
                                          HostedCaptureLink link, std::filesystem::path directory,
                                          std::string bearer, Uuid generation, ProgressHandler onProgress);

    ExecutorRef executor_;
    HostedServiceConfiguration configuration_;
    std::unique_ptr<HostedCredentialStore> credentials_;
    std::unique_ptr<SerialQueue> ownCredentialQueue_;
    ExecutorRef credentialExecutor_;
    std::function<std::chrono::system_clock::time_point()> now_;
    double stallSeconds_;
    double totalSeconds_;
    HostedUploadHosts uploadHosts_;
    Uuid sessionGeneration_ = Uuid::random();
    std::optional<HostedPreparedVideo> preparedVideoCache_;
    std::unique_ptr<SerialQueue> ownPreparationQueue_;
    ExecutorRef preparationExecutor_;
    HostedVideoPreparation::StepObserver preparationObserver_;
    HttpTransport transport_;
};

} // namespace zelvor
