/*
 * Runs HTTPS requests on one worker thread that owns a libcurl multi handle, and returns each
 * result through a promise. send() wraps the request in a Transfer and queues it under the
 * engine's mutex. The worker sets up an easy handle, adds it to the multi handle and lets libcurl
 * call the transfer's callbacks; those record why they abort, and finish() turns that into the
 * promise's outcome. Cancelling sets an atomic flag and wakes the worker. Destroying the engine
 * ends the loop, and the worker rejects whatever is left.
 */
#include "ZelvorHosted/Requests/HttpTransport.hpp"

#include "ZelvorPlatform/Async/Promise.hpp"
#include "ZelvorPlatform/Files/Sha256.hpp"

#include <curl/curl.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace zelvor {

namespace {

// curl_global_init has to run before other libcurl use. Engines may be built on several threads at
// once, so call_once guards it.
void initialiseLibcurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// curl_slist_append returns the head, which for a non-empty list is the pointer passed in.
// Ownership is released before the reset, because a reset alone would free the list just grown.
// When appending fails, the old list is still owned.
void append(Slist& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) throw std::bad_alloc();
    (void)list.release();
    list.reset(grown);
}

// Ignores case and wants the colon right after the name: "accept: text/html" matches "Accept",
// while "Accept-Language: de" does not.
bool names(const std::string& header, std::string_view name) {
    if (header.size() <= name.size() || header[name.size()] != ':') return false;
    return std::equal(name.begin(), name.end(), header.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                  std::tolower(static_cast<unsigned char>(b)); });
}

// Rounds up and never returns 0, which libcurl would take as its default or as no limit: 0 gives
// 1, and 1.5 gives 1500.
long milliseconds(double seconds) { return static_cast<long>(std::ceil(std::max(seconds, 0.001) * 1000)); }

} // namespace

// One transfer in flight: its easy handle, what it sends and what it received.
struct Transfer {
    HttpRequest request;
    Promise<HttpResponse> done;
    CURL* easy = nullptr;
    // libcurl keeps pointers to these lists and does not copy them, so they must live as long as
    // the easy handle uses them.
    Slist headers;
    Slist resolve;
    std::string received;
    // Counts body bytes even when they are not kept, so the cap also holds with keepResponseBody
    // off.
    std::size_t receivedBytes = 0;
    bool tooLarge = false;
    // Offset of the next body byte to hand to libcurl; seek() sets it back for a resend.
    std::int64_t sent = 0;
    // Written by the cancelling side and read on the worker, hence atomic. The other fields are
    // the worker's once the transfer is queued.
    std::atomic<bool> cancelled{false};
    // When a byte last moved either way; the transfer fails once none has
    // for stallSeconds, also while it waits for the answer to a sent body.
    std::chrono::steady_clock::time_point lastMoved = std::chrono::steady_clock::now();
    curl_off_t lastDownloaded = 0;
    curl_off_t lastUploaded = 0;
    bool stalled = false;
    // The streamed file's bytes so far, when they must match a digest.
    std::unique_ptr<Sha256> hasher;
    bool digestMismatch = false;

    explicit Transfer(HttpRequest r) : request(std::move(r)) {}
    // The destructor body runs before the members are destroyed, so the header lists still exist
    // during the cleanup. The handle must have left the multi handle by then.
    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
    }

    static size_t write(char* data, size_t size, size_t count, void* self) {
        auto& transfer = *static_cast<Transfer*>(self);
        const size_t bytes = size * count;
        // Tested before anything is counted or kept: with a cap of 100 and 90 bytes received, a
        // chunk of 10 passes and one of 11 aborts. The flag lets finish() tell this from other
        // write errors.
        if (transfer.receivedBytes + bytes > transfer.request.responseCap) {
            transfer.tooLarge = true;
            return 0; // aborts the transfer with a write error
        }
        transfer.receivedBytes += bytes;
        if (transfer.request.keepResponseBody) transfer.received.append(data, bytes);
        return bytes;
    }

    static size_t read(char* buffer, size_t size, size_t count, void* self) {
        auto& transfer = *static_cast<Transfer*>(self);
        const HttpRequest& request = transfer.request;
        const std::int64_t total = request.file ? request.fileSize : static_cast<std::int64_t>(request.body->size());
        // Never asks for more than is left: with 10 bytes in total and 8 sent, wanted is 2. At 0
        // the return below tells libcurl that the body is complete.
        const std::int64_t wanted = std::min<std::int64_t>(static_cast<std::int64_t>(size * count), total - transfer.sent);
        if (wanted <= 0) return 0;
        if (request.file) {
            // pread takes the offset from sent and leaves the descriptor's own position alone, so
            // other holders of the shared descriptor are not disturbed.
            const ssize_t got = ::pread(request.file->get(), buffer, static_cast<size_t>(wanted), transfer.sent);
            if (got <= 0) return CURL_READFUNC_ABORT; // the file ended early or failed
            transfer.sent += got;
            if (transfer.hasher) {
                // Hashed in sending order. On the last chunk the digest is compared before libcurl
                // is given the bytes, so an abort withholds that whole chunk.
                transfer.hasher->update(buffer, static_cast<std::size_t>(got));
                // Not another file's last byte: the upload never completes with it.
                if (transfer.sent == total && transfer.hasher->finishHex() != request.fileSHA256) {
                    transfer.digestMismatch = true;
                    return CURL_READFUNC_ABORT;
                }
            }
            return static_cast<size_t>(got);
        }
        std::memcpy(buffer, request.body->data() + transfer.sent, static_cast<size_t>(wanted));
        transfer.sent += wanted;
        return static_cast<size_t>(wanted);
    }

    // libcurl calls this to rewind a body it has to send again. Only absolute offsets are taken,
    // and with a digest only the start.
    static int seek(void* self, curl_off_t offset, int origin) {
        auto& transfer = *static_cast<Transfer*>(self);
        if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
        if (transfer.hasher) {
            // The digest is only known from the first byte on.
            if (offset != 0) return CURL_SEEKFUNC_CANTSEEK;
            // The hasher in use already holds the bytes sent before the rewind, so the resend
            // needs a fresh one.
            transfer.hasher = std::make_unique<Sha256>();
        }
        transfer.sent = offset;
        return CURL_SEEKFUNC_OK;
    }

    // A non-zero return makes libcurl abort the transfer. The cancel flag comes first, so a
    // cancelled transfer ends even while bytes are moving. The counters are compared for
    // difference, not growth, so a counter that starts over also restarts the idle clock.
    static int progress(void* self, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
        auto& transfer = *static_cast<Transfer*>(self);
        if (transfer.cancelled.load(std::memory_order_acquire)) return 1;
        const auto now = std::chrono::steady_clock::now();
        if (downloaded != transfer.lastDownloaded || uploaded != transfer.lastUploaded) {
            transfer.lastDownloaded = downloaded;
            transfer.lastUploaded = uploaded;
            transfer.lastMoved = now;
            return 0;
        }
        // libcurl's own speed check lags behind by its averaging window once a body was sent.
        const std::chrono::duration<double> idle = now - transfer.lastMoved;
        if (idle.count() < transfer.request.stallSeconds) return 0;
        transfer.stalled = true;
        return 1;
    }

    // Runs on the worker just before the handle joins the multi handle. libcurl receives raw
    // pointers to this object, which must therefore stay alive until the handle is removed.
    // start() turns whatever is thrown here into a rejected promise.
    void configure(const HttpTrust& trust) {
        // Restarted here so that time spent in the queue does not count as idle.
        lastMoved = std::chrono::steady_clock::now();
        if (request.file && !request.fileSHA256.empty()) hasher = std::make_unique<Sha256>();
        easy = curl_easy_init();
        if (!easy) throw std::bad_alloc();
        curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        // A 3xx answer reaches the caller as an ordinary response with its own status.
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        // Keeps libcurl from using signals for its timeouts, which do not suit a process with
        // several threads.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(request.stallSeconds));
        // Also what wakes an idle transfer every second for the stall check in progress().
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // Whole seconds, at least 1, because 0 would switch the check off: a stall limit of 0.5
        // gives 500 / 1000 = 0, raised to 1.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, std::max(1L, milliseconds(request.stallSeconds) / 1000));
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, milliseconds(request.totalSeconds));
        // Refuses at once when the announced length exceeds the cap; write() still counts, for
        // answers that announce no length.
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.responseCap));
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::write);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        // libcurl calls the progress callback only with this option off; otherwise neither
        // cancelling nor the stall check would work.
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::progress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
        if (!trust.certificateAuthorityPem.empty()) {
            // CURL_BLOB_COPY makes libcurl keep its own copy, so the local blob may go out of
            // scope.
            curl_blob blob{const_cast<char*>(trust.certificateAuthorityPem.data()),
                           trust.certificateAuthorityPem.size(), CURL_BLOB_COPY};
            curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
        }
        for (const auto& entry : trust.resolve)
            append(resolve, entry);
        if (resolve) curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve.get());

        for (const auto& line : request.headers)
            append(headers, line);
        // Only the headers the caller names: no default Accept, form type or Expect.
        for (const std::string_view name : {"Accept", "Content-Type", "Expect"}) {
            const bool given = std::any_of(request.headers.begin(), request.headers.end(),
                                           [&](const std::string& line) { return names(line, name); });
            // A line with nothing after the colon tells libcurl to leave out its own header of
            // that name.
            if (!given) append(headers, std::string(name) + ":");
        }
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());

        if (request.method == "PUT") {
            // The size below and read() dereference the body, so a PUT without file or body gets
            // an empty one.
            if (!request.file && !request.body) request.body.emplace();
            curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
            const std::int64_t size = request.file ? request.fileSize : static_cast<std::int64_t>(request.body->size());
            curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
            curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Transfer::read);
            curl_easy_setopt(easy, CURLOPT_READDATA, this);
            curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &Transfer::seek);
            curl_easy_setopt(easy, CURLOPT_SEEKDATA, this);
        } else if (request.method == "POST") {
            if (!request.body) request.body.emplace();
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
            // libcurl does not copy this buffer; the body must stay unchanged until the transfer
            // ends. With the size set explicitly, NUL bytes inside it are sent too.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
        } else if (request.method == "GET") {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
    }

    // Settles the promise. Success is tested first, so a cancel that comes after the last byte
    // still yields the response, whatever its HTTP status. The recorded causes come before the
    // generic branch, because libcurl itself reports just an aborted callback or a write error.
    void finish(CURLcode result) {
        if (result == CURLE_OK) {
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            done.resolve(HttpResponse{status, std::move(received)});
        } else if (cancelled.load(std::memory_order_acquire)) {
            done.reject(CancellationError());
        } else if (digestMismatch) {
            done.reject(HttpTransferError(HttpTransferError::Kind::transport,
                                          "The streamed file is not the one its digest announced."));
        } else if (stalled) {
            done.reject(HttpTransferError(HttpTransferError::Kind::transport, "No byte moved within the stall limit."));
        } else if (tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
            done.reject(HttpTransferError(HttpTransferError::Kind::bodyTooLarge, "The response body is too large."));
        } else {
            done.reject(HttpTransferError(HttpTransferError::Kind::transport, curl_easy_strerror(result)));
        }
    }
};

// The worker thread and its state. The mutex guards incoming and stopping; running is used on the
// worker alone and needs no lock.
struct HttpTransport::Engine {
    HttpTrust trust;
    CURLM* multi = nullptr;
    std::mutex mutex;
    std::vector<std::shared_ptr<Transfer>> incoming;
    bool stopping = false;
    std::map<CURL*, std::shared_ptr<Transfer>> running;
    std::thread thread;

    explicit Engine(HttpTrust t) : trust(std::move(t)) {
        initialiseLibcurl();
        multi = curl_multi_init();
        if (!multi) throw std::bad_alloc();
        // Started last, because run() uses the multi handle and the other members at once.
        thread = std::thread([this] { run(); });
    }
    // The flag is set before the wakeup, so the worker finds it when its poll returns. The join
    // must come before the cleanup, as the worker still removes handles from multi in
    // abortEverything().
    ~Engine() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        curl_multi_wakeup(multi);
        thread.join();
        curl_multi_cleanup(multi);
    }

    void submit(std::shared_ptr<Transfer> transfer) {
        {
            std::lock_guard lock(mutex);
            incoming.push_back(std::move(transfer));
        }
        // Interrupts the worker's poll from this thread; without it a new transfer could wait up
        // to a second.
        curl_multi_wakeup(multi);
    }
    void wake() { curl_multi_wakeup(multi); }

    void run() {
        pthread_setname_np(pthread_self(), "hosted-http");
        for (;;) {
            std::vector<std::shared_ptr<Transfer>> added;
            {
                std::lock_guard lock(mutex);
                if (stopping) break;
                // Taken out under the lock and started after it, so a submitter does not wait
                // while handles are set up.
                added.swap(incoming);
            }
            for (auto& transfer : added)
                start(std::move(transfer));
            int stillRunning = 0;
            curl_multi_perform(multi, &stillRunning);
            collectFinished();
            // Sleeps until there is socket activity, a libcurl timer, a wakeup or 1000 ms have
            // passed. A wakeup sent before the poll begins is not lost; it makes this poll return
            // at once.
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        abortEverything();
    }

    void start(std::shared_ptr<Transfer> transfer) {
        try {
            transfer->configure(trust);
        } catch (...) {
            transfer->done.reject(std::current_exception());
            return;
        }
        if (curl_multi_add_handle(multi, transfer->easy) != CURLM_OK) {
            transfer->done.reject(HttpTransferError(HttpTransferError::Kind::transport, "The transfer could not start."));
            return;
        }
        // The map's shared pointer keeps the transfer alive for the callbacks until
        // collectFinished() or abortEverything() takes the handle out.
        running.emplace(transfer->easy, std::move(transfer));
    }

    void collectFinished() {
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            const auto found = running.find(message->easy_handle);
            if (found == running.end()) continue;
            // Moved out before the erase, so that the transfer outlives its map entry until
            // finish() has run.
            std::shared_ptr<Transfer> transfer = std::move(found->second);
            running.erase(found);
            // Read before the handle is removed, since the message is no longer valid after
            // curl_multi_remove_handle.
            const CURLcode result = message->data.result;
            curl_multi_remove_handle(multi, transfer->easy);
            transfer->finish(result);
        }
    }

    // Runs on the worker after its loop. Handles leave the multi handle before clear() can release
    // their transfers. Queued transfers have no handle yet and are only rejected.
    void abortEverything() {
        for (auto& [easy, transfer] : running) {
            curl_multi_remove_handle(multi, easy);
            transfer->done.reject(CancellationError());
        }
        running.clear();
        std::lock_guard lock(mutex);
        for (auto& transfer : incoming)
            transfer->done.reject(CancellationError());
        incoming.clear();
    }
};

HttpTransport::HttpTransport(HttpTrust trust) : engine_(std::make_shared<Engine>(std::move(trust))) {}

HttpTransport::~HttpTransport() = default;

Task<HttpResponse> HttpTransport::send(HttpRequest request) {
    auto transfer = std::make_shared<Transfer>(std::move(request));
    // Taken before the transfer is moved into the queue, after which the worker may settle it at
    // any moment.
    Task<HttpResponse> outcome = transfer->done.task();
    std::optional<CancellationRegistration> link;
    if (const auto cancellation = currentCancellation()) {
        // Weak pointers, so the callback keeps neither the transfer nor the engine alive. The flag
        // is stored before the wake, so the woken worker can see it in progress().
        link = cancellation->onCancel([weakTransfer = std::weak_ptr(transfer), weakEngine = std::weak_ptr(engine_)] {
            if (const auto t = weakTransfer.lock()) t->cancelled.store(true, std::memory_order_release);
            if (const auto engine = weakEngine.lock()) engine->wake();
        });
        // Without a registration the transfer counts as cancelled already. It is still queued, so
        // the worker ends it by the usual path.
        if (!link) transfer->cancelled.store(true, std::memory_order_release);
    }
    engine_->submit(std::move(transfer));
    co_return co_await outcome;
}

} // namespace zelvor
