/*
 * Carries the request layer of the hosted client: it builds requests, sends them and maps outcomes
 * to a body or an exception. A signed-in operation takes its token from activeBearer, passes it to
 * requestData and checks the answer. Store calls run on the credential executor and the rest on
 * the client's own, so a blocked keyring does not hold up other operations. The session generation
 * ties a running operation to the sign-in it began under.
 */
#include "ZelvorHosted/Requests/HostedServiceClient.hpp"

#include "ZelvorHosted/Requests/HostedServiceError.hpp"
#include "ZelvorHosted/Requests/ServiceText.hpp"
#include "ZelvorHosted/SignIn/HostedKeychainStore.hpp"
#include "ZelvorPlatform/Files/Json.hpp"

#include <array>

namespace zelvor {

namespace {

using Kind = HostedServiceError::Kind;

// Error codes whose message the service means the user to read.
constexpr std::array<std::string_view, 6> kMessageCodes = {"report_limit",     "retry_limit", "deleted",
                                                           "capture_conflict", "verify_email", "rate_limited"};
constexpr std::size_t kLongestServerMessage = 300;

// The user-facing text of a service error body, when it carries one.
std::optional<std::string> serviceMessage(const std::string& body) {
    // Anything unexpected in the body yields none rather than an error, so a malformed error page
    // still ends as a plain rejection with its status.
    Json document;
    try {
        document = decodeJson(body);
    } catch (const JsonError&) {
        return std::nullopt;
    }
    if (!document.is_object()) return std::nullopt;
    const auto error = document.find("error");
    if (error == document.end() || !error->is_object()) return std::nullopt;
    const auto code = error->find("code");
    if (code == error->end() || !code->is_string()) return std::nullopt;
    const auto message = error->find("message");
    if (message != error->end() && !message->is_string() && !message->is_null()) return std::nullopt;
    // A message under any other code is withheld from the user, and the caller falls back to the
    // status.
    if (std::find(kMessageCodes.begin(), kMessageCodes.end(), code->get<std::string>()) == kMessageCodes.end())
        return std::nullopt;
    if (message == error->end() || message->is_null()) return std::nullopt;
    std::string trimmed = trimmingWhitespace(message->get<std::string>());
    // The limit is applied after trimming and counts characters, not bytes. A message of blanks
    // alone trims to length 0 and is dropped.
    const auto characters = characterCount(trimmed);
    if (!characters || *characters < 1 || *characters > kLongestServerMessage) return std::nullopt;
    return trimmed;
}

} // namespace

// Takes over the options and fills in what was left empty. The queues are created just when
// needed, so a client given its own store and executors starts none.
HostedServiceClient::HostedServiceClient(ExecutorRef executor, HostedServiceConfiguration configuration, Options options)
    : executor_(std::move(executor)),
      configuration_(std::move(configuration)),
      credentials_(std::move(options.credentials)),
      credentialExecutor_(std::move(options.credentialExecutor)),
      now_(std::move(options.now)),
      stallSeconds_(options.stallSeconds),
      totalSeconds_(options.totalSeconds),
      uploadHosts_(std::move(options.uploadHosts)),
      preparationExecutor_(std::move(options.preparationExecutor)),
      preparationObserver_(std::move(options.preparationObserver)),
      transport_(std::move(options.trust)) {
    if (!credentials_) {
        credentials_ = std::make_unique<HostedKeychainStore>(configuration_.baseURL());
        // An executor passed without a store is still used for the keyring; a queue is made just
        // when there is none.
        if (!credentialExecutor_.isAlive()) {
            ownCredentialQueue_ = std::make_unique<SerialQueue>("hosted-keyring", QueuePriority::userInitiated);
            credentialExecutor_ = ownCredentialQueue_->ref();
        }
    }
    // Must follow the block above: run earlier, it would put the default keyring on the client's
    // executor, where an unlock prompt would block every operation.
    if (!credentialExecutor_.isAlive()) credentialExecutor_ = executor_;
    if (!now_) now_ = [] { return std::chrono::system_clock::now(); };
    if (!preparationExecutor_.isAlive()) {
        ownPreparationQueue_ = std::make_unique<SerialQueue>("hosted-prepare", QueuePriority::utility);
        preparationExecutor_ = ownPreparationQueue_->ref();
    }
}

// Members go in reverse order of declaration: the transport first, then the client's own queues,
// and the credential store after the queue that calls it.
HostedServiceClient::~HostedServiceClient() = default;

void HostedServiceClient::renewSession() {
    // Operations hold a copy of the old value, so a fresh one makes their next checkGeneration
    // throw without having to track them.
    sessionGeneration_ = Uuid::random();
    // A preparation belongs to the session that made it.
    preparedVideoCache_.reset();
}

// Call it after a wait and before acting on the result. If an operation copied generation A and a
// sign-out renewed it to B during the wait, the comparison fails and the stale result is dropped.
void HostedServiceClient::checkGeneration(const Uuid& generation) const {
    checkCancellation();
    if (sessionGeneration_ != generation) throw CancellationError();
}

HttpRequest HostedServiceClient::jsonRequest(const WebAddress& address, const std::string& method,
                                             std::optional<std::string> body,
                                             const std::optional<std::string>& bearer) const {
    HttpRequest request;
    request.url = address.absolute;
    request.method = method;
    request.headers.push_back("Accept: application/json");
    if (body) request.headers.push_back("Content-Type: application/json");
    if (bearer) request.headers.push_back("Authorization: Bearer " + *bearer);
    request.body = std::move(body);
    request.stallSeconds = stallSeconds_;
    request.totalSeconds = totalSeconds_;
    // A longer body fails the transfer as bodyTooLarge, which requestData reports as
    // invalidResponse.
    request.responseCap = maximumResponseBytes;
    return request;
}

// Each call hops to the credential executor; its caller resumes on its own.
Task<std::optional<HostedCredential>> HostedServiceClient::loadCredential() {
    co_await credentialExecutor_.hop();
    co_return credentials_->load();
}

// The credential is taken by value so that the coroutine owns it across the hop, even if the
// caller's copy is gone by then.
Task<> HostedServiceClient::saveCredential(HostedCredential credential) {
    co_await credentialExecutor_.hop();
    credentials_->save(credential);
}

Task<> HostedServiceClient::removeCredential() {
    co_await credentialExecutor_.hop();
    credentials_->remove();
}

Task<> HostedServiceClient::forgetRejectedCredential(std::optional<std::string> bearer) {
    if (!bearer) co_return;
    // Only the token that was refused: a newer sign-in stored meanwhile stays.
    Task<std::optional<HostedCredential>> loading = loadCredential();
    const auto stored = co_await loading;
    // If token A was refused but B is stored by now, the two differ and B is kept.
    if (stored && stored->accessToken == *bearer) {
        Task<> removing = removeCredential();
        co_await removing;
    }
}

// Outcomes are sorted in a fixed order: transfer failure, redirect, 401, success, then a service
// message or the bare status. The arguments are taken by value because they must survive the
// suspensions.
Task<std::string> HostedServiceClient::requestData(std::string path, std::string method,
                                                   std::optional<std::string> body, std::optional<std::string> bearer) {
    co_await executor_.hop();
    // Resolved before the request is built, so the bearer goes to the address that the origin
    // check returned.
    const WebAddress address = configuration_.sameOriginURL(path);
    HttpResponse response;
    try {
        response = co_await transport_.send(jsonRequest(address, method, std::move(body), bearer));
    } catch (const CancellationError&) {
        throw;
    } catch (const HttpTransferError& failure) {
        // Tested before cancellation: the service did answer, just with more than the cap allows.
        if (failure.kind() == HttpTransferError::Kind::bodyTooLarge) throw HostedServiceError(Kind::invalidResponse);
        // A transfer can fail because the task was cancelled; that is reported as cancellation,
        // not as an outage of the service.
        if (isCancelled()) throw CancellationError();
        throw HostedServiceError(Kind::serviceUnavailable);
    }
    const long status = response.status;
    // A redirect is an error in its own right, and this method does not repeat the request, with
    // its token, at the new address.
    if (status >= 300 && status <= 399) throw HostedServiceError(Kind::redirectRejected);
    // Handled before the error body is looked at, so a 401 ends as signInRequired whatever message
    // it carries. The refused token is forgotten first, so later calls do not offer it again.
    if (status == 401) {
        Task<> forgetting = forgetRejectedCredential(bearer);
        co_await forgetting;
        throw HostedServiceError(Kind::signInRequired);
    }
    if (status >= 200 && status <= 299) co_return std::move(response.body);
    if (status >= 400 && status <= 599) {
        // A 429 with code "rate_limited" and a short message shows that message; a 404 with an
        // unlisted code goes on to rejected(404).
        if (auto message = serviceMessage(response.body)) throw HostedServiceError::serverMessage(std::move(*message));
    }
    throw HostedServiceError::rejected(static_cast<int>(status));
}

// Accepts relative or absolute forms as far as sameOriginURL does, then demands the exact path. A
// trailing slash or another report's id is refused.
std::string HostedServiceClient::validatedReportURL(std::string_view address, std::string_view id) const {
    if (!isUuidText(id)) throw HostedServiceError(Kind::invalidResponse);
    const WebAddress page = configuration_.sameOriginURL(address);
    if (page.path != "/reports/" + std::string(id)) throw HostedServiceError(Kind::invalidResponse);
    if (page.query) throw HostedServiceError(Kind::invalidResponse);
    return page.absolute;
}

Task<std::string> HostedServiceClient::activeBearer() {
    Task<std::optional<HostedCredential>> loading = loadCredential();
    const auto stored = co_await loading;
    if (!stored) throw HostedServiceError(Kind::signInRequired);
    // The clock is read after the store has answered, so time spent at an unlock prompt counts. A
    // token expiring exactly now is already refused, and a lapsed one is left in the store here.
    if (stored->approved && stored->expiresAt > now()) co_return stored->accessToken;
    throw HostedServiceError(Kind::signInRequired);
}

} // namespace zelvor
