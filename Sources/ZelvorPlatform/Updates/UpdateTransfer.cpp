/*
 * Runs blocking HTTPS downloads through libcurl, with a new easy handle for each transfer. fetch()
 * and download() each give perform() a Sink whose accept callback enforces the size limit and
 * stores the bytes. perform() sets up the handle, runs it and reduces the result to an Outcome,
 * which the two callers turn into their own UpdateError codes. libcurl holds plain pointers to the
 * Sink, and the Sink one to the cancel flag, so both must live until perform() returns.
 */
#include "ZelvorPlatform/Updates/UpdateTransfer.hpp"

#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Updates/UpdateAddress.hpp"
#include "ZelvorPlatform/Updates/UpdateError.hpp"

#include <curl/curl.h>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace zelvor {

namespace {

void initialiseLibcurl() {
    // Transfers that start together on several threads wait here until the one global
    // initialisation is done.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What one transfer does with the bytes it receives, and how it ended.
struct Sink {
    std::function<bool(const char*, std::size_t)> accept; // false stops the transfer
    const std::atomic<bool>* cancelled = nullptr;
    bool overflowed = false;

    // Returning a count other than the one received makes libcurl abort the transfer. The flag is
    // set for every refusal, including a failed file write in download().
    static size_t write(char* data, size_t size, size_t count, void* self) {
        auto& sink = *static_cast<Sink*>(self);
        const size_t bytes = size * count;
        if (!sink.accept(data, bytes)) {
            sink.overflowed = true;
            return 0;
        }
        return bytes;
    }
    // A non-zero result aborts the transfer. libcurl keeps calling this about once a second while
    // nothing arrives, so a stalled transfer can be cancelled as well.
    static int progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Sink*>(self)->cancelled->load(std::memory_order_acquire) ? 1 : 0;
    }
};

enum class Outcome { complete, insecure, overflowed, cancelled, failed };

Outcome perform(const UpdateTrust& trust, const std::string& url, std::int64_t cap, Sink& sink) {
    const auto address = UpdateAddress::parse(url);
    if (!address || !address->isSecureDownload()) return Outcome::insecure;
    initialiseLibcurl();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) throw std::bad_alloc();
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
    // Keeps libcurl from using signals for its timeouts, which would disturb a process with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 30L);
    // Less than 1 byte per second for 60 seconds fails. There is no limit on the total time, so a
    // large archive may take long on a slow line.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, 60L);
    // Refuses early when the server announces a larger body. When no length is announced, the
    // count kept in accept is what stops it.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cap));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Sink::write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
    // libcurl calls the progress function only when this is 0, so cancelling depends on it.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Sink::progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &sink);
    // A status of 400 or above fails the transfer before its error page reaches the sink; other
    // statuses than 200, such as 204, are caught after the transfer.
    curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
    std::unique_ptr<curl_slist, SlistDeleter> resolve;
    if (!trust.certificateAuthorityPem.empty()) {
        // With CURL_BLOB_COPY libcurl takes its own copy, so the blob may go out of scope before
        // the transfer starts.
        curl_blob blob{const_cast<char*>(trust.certificateAuthorityPem.data()), trust.certificateAuthorityPem.size(),
                       CURL_BLOB_COPY};
        curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    }
    for (const auto& entry : trust.resolve) {
        // On failure the old list is untouched and still owned by `resolve`, which frees it. On
        // success `grown` includes the old entries, so ownership is released first; a plain reset
        // would free them.
        curl_slist* grown = curl_slist_append(resolve.get(), entry.c_str());
        if (!grown) throw std::bad_alloc();
        (void)resolve.release();
        resolve.reset(grown);
    }
    if (resolve) curl_easy_setopt(e, CURLOPT_RESOLVE, resolve.get());

    const CURLcode result = curl_easy_perform(e);
    if (result == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        return status == 200 ? Outcome::complete : Outcome::failed;
    }
    // Asked first, so that a transfer the caller gave up is reported as cancelled whatever error
    // libcurl returned.
    if (sink.cancelled->load(std::memory_order_acquire)) return Outcome::cancelled;
    if (sink.overflowed || result == CURLE_FILESIZE_EXCEEDED) return Outcome::overflowed;
    // A redirect to another scheme than https.
    if (result == CURLE_UNSUPPORTED_PROTOCOL) return Outcome::insecure;
    return Outcome::failed;
}

} // namespace

UpdateTransfer::UpdateTransfer(UpdateTrust trust) : trust_(std::move(trust)) {}

std::string UpdateTransfer::fetch(const std::string& url, std::size_t cap, const std::atomic<bool>& cancelled) const {
    std::string received;
    Sink sink;
    sink.cancelled = &cancelled;
    sink.accept = [&](const char* data, std::size_t bytes) {
        // A body of exactly `cap` bytes passes: with a cap of 1024 and 1000 received, 24 more are
        // taken and 25 stop the transfer.
        if (received.size() + bytes > cap) return false;
        received.append(data, bytes);
        return true;
    };
    switch (perform(trust_, url, static_cast<std::int64_t>(cap), sink)) {
    case Outcome::complete:
        return received;
    case Outcome::insecure:
        throw UpdateError(UpdateError::Code::insecureAddress);
    case Outcome::overflowed:
        throw UpdateError(UpdateError::Code::feedInvalid);
    case Outcome::cancelled:
        throw UpdateError(UpdateError::Code::cancelled);
    case Outcome::failed:
        break;
    }
    throw UpdateError(UpdateError::Code::feedUnavailable);
}

void UpdateTransfer::download(const std::string& url, std::int64_t expectedSize, int fd,
                              const std::atomic<bool>& cancelled) const {
    std::int64_t written = 0;
    std::exception_ptr writeFailure; // nothing may be thrown through libcurl
    Sink sink;
    sink.cancelled = &cancelled;
    sink.accept = [&](const char* data, std::size_t bytes) {
        if (written + static_cast<std::int64_t>(bytes) > expectedSize) return false;
        try {
            writeAll(fd, std::string_view(data, bytes));
        } catch (...) {
            writeFailure = std::current_exception();
            return false;
        }
        written += static_cast<std::int64_t>(bytes);
        return true;
    };
    const Outcome outcome = perform(trust_, url, expectedSize, sink);
    // Must come before the switch: the refused write also set `overflowed`, so the outcome alone
    // would read as a size mismatch.
    if (writeFailure) std::rethrow_exception(writeFailure);
    switch (outcome) {
    case Outcome::complete:
        // Too many bytes were already refused in accept, so this catches a body that ended early.
        if (written != expectedSize) throw UpdateError(UpdateError::Code::downloadSizeMismatch);
        return;
    case Outcome::insecure:
        throw UpdateError(UpdateError::Code::insecureAddress);
    case Outcome::overflowed:
        throw UpdateError(UpdateError::Code::downloadSizeMismatch);
    case Outcome::cancelled:
        throw UpdateError(UpdateError::Code::cancelled);
    case Outcome::failed:
        break;
    }
    throw UpdateError(UpdateError::Code::downloadFailed);
}

} // namespace zelvor
