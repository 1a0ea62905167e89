/*
 * Runs the server and its scripts for one test. The constructor makes the certificates, binds a
 * port, starts the accept loop on thread_ and returns when that loop runs. Each request that
 * reaches serve() is recorded, then matched by method and path to a Responder, which runs outside
 * the lock; without a match the answer is 404. hold() wraps a Responder so that the server's
 * worker blocks until the test lets it go. Routes, records and held answers are shared between the
 * test and the workers under mutex_.
 */
#pragma once
// A real HTTPS server for one test, in this process: cpp-httplib over OpenSSL
// on 127.0.0.1 and a free port, with a certificate authority made for the
// run (its server certificate valid for 127.0.0.1, localhost and the extra
// host names given, which clients reach through libcurl's resolve option).
// Every request is recorded (method, target, headers, body) so a test can
// check what was sent byte for byte; answers are scripted per method and path.

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zelvor::testing {

// A certificate authority and one server certificate it signed, in memory.
class TestCertificateAuthority {
public:
    TestCertificateAuthority(const std::vector<std::string>& dnsNames, const std::vector<std::string>& ipAddresses) {
        caKey_.reset(EVP_EC_gen("P-256"));
        serverKey_.reset(EVP_EC_gen("P-256"));
        if (!caKey_ || !serverKey_) throw std::runtime_error("cannot make test keys");
        // The authority comes first, since its key signs the server certificate and its name
        // becomes the issuer there. It signs itself, so its key is passed both as subject key and
        // as signing key.
        caCertificate_ = makeCertificate("Zelvornic test authority", caKey_.get(), nullptr, caKey_.get(), {});
        std::string alternatives;
        for (const auto& name : dnsNames)
            alternatives += (alternatives.empty() ? "" : ",") + std::string("DNS:") + name;
        for (const auto& address : ipAddresses)
            alternatives += (alternatives.empty() ? "" : ",") + std::string("IP:") + address;
        serverCertificate_ =
            makeCertificate("Zelvornic test server", serverKey_.get(), caCertificate_.get(), caKey_.get(), alternatives);
        pem_ = pemOf(caCertificate_.get());
    }

    // The authority's certificate, to be trusted by the client under test.
    const std::string& pem() const { return pem_; }
    // Borrowed, like the key below: both stay owned by this object.
    X509* serverCertificate() const { return serverCertificate_.get(); }
    EVP_PKEY* serverKey() const { return serverKey_.get(); }

private:
    struct KeyDeleter {
        void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    };
    struct CertificateDeleter {
        void operator()(X509* certificate) const { X509_free(certificate); }
    };
    using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
    using Certificate = std::unique_ptr<X509, CertificateDeleter>;

    static void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        // The context tells OpenSSL which certificates to derive key identifiers from. For the
        // self-signed authority, issuer and subject are the same certificate.
        X509V3_set_ctx(&context, issuer ? issuer : certificate, certificate, nullptr, nullptr, 0);
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
        if (!extension) throw std::runtime_error("cannot make certificate extension");
        // Adds a copy at the end of the list, so the original is still ours to free.
        X509_add_ext(certificate, extension, -1);
        X509_EXTENSION_free(extension);
    }

    // A self-signed authority when issuer is null, otherwise a server
    // certificate for the alternative names.
    static Certificate makeCertificate(const std::string& commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey,
                                       const std::string& alternatives) {
        Certificate certificate(X509_new());
        // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
        X509_set_version(certificate.get(), 2);
        unsigned char serial[16];
        RAND_bytes(serial, sizeof serial);
        // Clears the top bit, so 0xE3 becomes 0x63. DER integers are signed, and a set top bit
        // would cost a leading zero byte beyond the 16.
        serial[0] &= 0x7f;
        BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
        BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
        BN_free(number);
        // Valid from an hour before now until two days (172800 s) after, so a clock slightly
        // behind does not find the certificate not yet valid.
        X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 2 * 86400);
        X509_set_pubkey(certificate.get(), key);
        X509_NAME* name = X509_get_subject_name(certificate.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
        // An issuer name equal to the subject name is what marks the authority as self-issued.
        X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer) : name);
        if (!issuer) {
            addExtension(certificate.get(), nullptr, NID_basic_constraints, "critical,CA:TRUE");
            addExtension(certificate.get(), nullptr, NID_key_usage, "critical,keyCertSign,cRLSign");
            // Hashes the public key, so the key has to be set before this point. The server
            // certificate's authority key identifier is later taken from this extension.
            addExtension(certificate.get(), nullptr, NID_subject_key_identifier, "hash");
        } else {
            addExtension(certificate.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
            addExtension(certificate.get(), issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
            addExtension(certificate.get(), issuer, NID_ext_key_usage, "serverAuth");
            addExtension(certificate.get(), issuer, NID_subject_alt_name, alternatives);
            addExtension(certificate.get(), issuer, NID_authority_key_identifier, "keyid:always");
        }
        // Signing comes last because the signature covers the names, dates, key and extensions set
        // above; a later change would make it invalid.
        if (X509_sign(certificate.get(), issuerKey, EVP_sha256()) == 0) throw std::runtime_error("cannot sign certificate");
        return certificate;
    }

    static std::string pemOf(X509* certificate) {
        BIO* memory = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(memory, certificate);
        char* data = nullptr;
        // The pointer leads into the BIO's own buffer, so the text is copied out before the BIO is
        // freed.
        const long size = BIO_get_mem_data(memory, &data);
        std::string text(data, static_cast<std::size_t>(size));
        BIO_free(memory);
        return text;
    }

    Key caKey_;
    Key serverKey_;
    Certificate caCertificate_;
    Certificate serverCertificate_;
    std::string pem_;
};

// One request as the server received it. Header names are lower-cased.
struct RecordedRequest {
    std::string method;
    std::string target; // path and query as sent
    std::string path;   // without the query, as sent (not decoded)
    std::string host;   // the Host header
    // A multimap, so a header sent twice is kept twice. Iteration goes by name, not in the order
    // sent.
    std::multimap<std::string, std::string> headers;
    std::string body;

    // The name has to be given in lower case to match. For a repeated header this yields one of
    // its values; read headers directly to see them all.
    std::optional<std::string> header(const std::string& name) const {
        const auto found = headers.find(name);
        if (found == headers.end()) return std::nullopt;
        return found->second;
    }
    // Sorted by name, and a header sent twice is listed twice.
    std::vector<std::string> headerNames() const {
        std::vector<std::string> names;
        for (const auto& [name, value] : headers)
            names.push_back(name);
        return names;
    }
};

// An answer held until the test releases it: a slow or stalled service.
class HeldAnswer {
public:
    // Waits (real time, bounded) until the held request has arrived.
    bool waitArrived(double seconds = 60) {
        // arrived_ is never reset: once one request has come, later waits return true at once.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return arrived_; });
    }
    // Releasing is final. It may come before the request arrives, may be repeated, and lets later
    // requests on the same route pass without a wait.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // Called by the server's worker: marks arrival, then waits for release.
    void hold() {
        // Blocks without a time limit, occupying one of the server's workers until release() is
        // called.
        std::unique_lock lock(mutex_);
        arrived_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool arrived_ = false;
    bool released_ = false;
};

class HttpsFixture {
public:
    using Responder = std::function<void(const RecordedRequest&, httplib::Response&)>;

    // The names are read from the member, not from the parameter that was just moved from. This
    // relies on hostNames_, authority_ and server_ being declared in that order, as members are
    // built in declaration order.
    explicit HttpsFixture(std::vector<std::string> hostNames = {"uploads.zelvornic.test"})
        : hostNames_(std::move(hostNames)), authority_(namesWithLocalhost(hostNames_), {"127.0.0.1"}),
          server_(authority_.serverCertificate(), authority_.serverKey()) {
        if (!server_.is_valid()) throw std::runtime_error("the test HTTPS server could not be set up");
        // One request per connection: the server closes it after the answer, so a client needs a
        // new connection for the next request and no worker sits on an idle one.
        server_.set_keep_alive_max_count(1);
        const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
            serve(request, response);
        };
        // The catch-all pattern sends every path to serve(), which looks up the script itself; so
        // routes can be added or replaced while the server runs.
        server_.Get(".*", handler);
        server_.Post(".*", handler);
        server_.Put(".*", handler);
        server_.Delete(".*", handler);
        server_.Patch(".*", handler);
        // Binding happens before the thread starts, so the port is known and fixed by the time
        // anyone can ask for it.
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("the test HTTPS server could not bind");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() is ignored until the accept loop runs: wait for it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!server_.is_running()) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the test HTTPS server did not start");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    ~HttpsFixture() {
        {
            // Held answers go first: a worker still blocked in hold() would keep the server from
            // finishing, and the join below would wait forever. Each HeldAnswer has a mutex of its
            // own, so releasing under this lock cannot deadlock.
            std::lock_guard lock(mutex_);
            for (auto& held : held_)
                held->release();
        }
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    HttpsFixture(const HttpsFixture&) = delete;
    HttpsFixture& operator=(const HttpsFixture&) = delete;

    int port() const { return port_; }
    // "https://127.0.0.1:port".
    std::string origin() const { return originFor("127.0.0.1"); }
    std::string originFor(const std::string& host) const { return "https://" + host + ":" + std::to_string(port_); }
    const std::string& certificateAuthorityPem() const { return authority_.pem(); }
    // libcurl resolve entries that send localhost and the extra host names here.
    std::vector<std::string> resolveEntries() const {
        std::vector<std::string> entries;
        for (const auto& name : namesWithLocalhost(hostNames_))
            entries.push_back(name + ":" + std::to_string(port_) + ":127.0.0.1");
        return entries;
    }

    // Answers requests of this method and path (without query); later scripts win.
    void on(const std::string& method, const std::string& path, Responder responder) {
        std::lock_guard lock(mutex_);
        // A request already being answered keeps its own copy of the old responder; the new one
        // applies from the next lookup.
        routes_[{method, path}] = std::move(responder);
    }
    // Holds the answer until the returned handle is released, then answers.
    std::shared_ptr<HeldAnswer> hold(const std::string& method, const std::string& path, Responder responder) {
        auto held = std::make_shared<HeldAnswer>();
        {
            std::lock_guard lock(mutex_);
            // The fixture keeps a share of the handle, so its destructor can release the answer
            // even if the test dropped it. The lock ends before on() is called, which takes the
            // same mutex and would otherwise deadlock.
            held_.push_back(held);
        }
        on(method, path, [held, responder = std::move(responder)](const RecordedRequest& request, httplib::Response& response) {
            held->hold();
            responder(request, response);
        });
        return held;
    }

    std::vector<RecordedRequest> requests() const {
        // Returns a copy, so the test can go through it while further requests are being recorded.
        std::lock_guard lock(mutex_);
        return recorded_;
    }
    std::vector<RecordedRequest> requestsTo(const std::string& path) const {
        std::vector<RecordedRequest> matching;
        // Compares the path without its query: a request for /items?page=2 is found under /items.
        for (auto& request : requests())
            if (request.path == path) matching.push_back(request);
        return matching;
    }

    // Scripts: a JSON answer, a plain status with a body, a redirect.
    static Responder json(int status, std::string body) {
        // The body is held by value because the responder outlives this call, and it is not moved
        // out when answering, since one script may answer many requests.
        return [status, body = std::move(body)](const RecordedRequest&, httplib::Response& response) {
            response.status = status;
            response.set_content(body, "application/json");
        };
    }
    static Responder text(int status, std::string body, std::string type = "text/plain") {
        return [status, body = std::move(body), type = std::move(type)](const RecordedRequest&, httplib::Response& response) {
            response.status = status;
            response.set_content(body, type.c_str());
        };
    }
    static Responder redirect(int status, std::string location) {
        return [status, location = std::move(location)](const RecordedRequest&, httplib::Response& response) {
            response.status = status;
            response.set_header("Location", location);
        };
    }

private:
    static std::vector<std::string> namesWithLocalhost(std::vector<std::string> names) {
        // Both the certificate and the resolve entries use this list, so they cover the same
        // names. With the default host it gives localhost, then uploads.zelvornic.test; a
        // localhost already given is not doubled.
        if (std::find(names.begin(), names.end(), "localhost") == names.end()) names.insert(names.begin(), "localhost");
        return names;
    }

    // Runs on the server's workers, possibly several at once, so the record is built locally and
    // the lock taken only for the shared containers.
    void serve(const httplib::Request& request, httplib::Response& response) {
        RecordedRequest record;
        record.method = request.method;
        record.target = request.target;
        // Without a question mark find returns npos, and substr then keeps the whole target.
        record.path = request.target.substr(0, request.target.find('?'));
        for (const auto& [name, value] : request.headers) {
            std::string lower = name;
            // The unsigned char parameter matters: std::tolower is undefined for the negative
            // values a plain char may have.
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            // cpp-httplib adds the peer's addresses as headers; they were never sent.
            if (lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" || lower == "local_port")
                continue;
            if (lower == "host") record.host = value;
            record.headers.emplace(lower, value);
        }
        record.body = request.body;
        Responder responder;
        {
            std::lock_guard lock(mutex_);
            // Recorded before the lookup and the answer, so unscripted and held requests are
            // listed too, and a client that has its response finds its request here.
            recorded_.push_back(record);
            const auto found = routes_.find({record.method, record.path});
            // Copied so that it can run after the lock is gone. A held responder run under the
            // lock would block requests(), on() and the destructor that has to release it.
            if (found != routes_.end()) responder = found->second;
        }
        if (responder) {
            responder(record, response);
        } else {
            response.status = 404;
            response.set_content(R"({"error":{"code":"not_found"}})", "application/json");
        }
    }

    std::vector<std::string> hostNames_;
    TestCertificateAuthority authority_;
    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
    // Mutable because the const readers have to lock it as well.
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Responder> routes_;
    std::vector<RecordedRequest> recorded_;
    std::vector<std::shared_ptr<HeldAnswer>> held_;
};

} // namespace zelvor::testing
