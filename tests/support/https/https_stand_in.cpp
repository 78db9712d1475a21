/*
 * Serves scripted answers over TLS on the loopback address, using keys and certificates made in
 * memory when the object is constructed. One handler serves every registered method: under the
 * mutex it records the request and picks the answer for its path, then it sends that answer with
 * the mutex released. Tests change the script and read the records through the same mutex while
 * the server's threads run. One condition variable wakes slow answers, the other wakes tests
 * waiting for requests.
 */
#include "tests/support/https/https_stand_in.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <strings.h>

namespace vorlyn::test {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

constexpr std::size_t kChunk = 64 * 1024;

// Builds the extension from OpenSSL's text form, such as "CA:FALSE". X509_add_ext stores a copy,
// so the extension made here is freed whether or not adding it worked.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) return false;
    const bool added = X509_add_ext(cert, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// A certificate for `key` named `commonName`, valid from an hour ago for a day, signed by the issuer (itself
// when issuer is null).
Cert MakeCertificate(EVP_PKEY* key, const char* commonName, long serial, X509* issuer, EVP_PKEY* issuerKey,
                     bool authority) {
    Cert cert(X509_new());
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    if (!cert || X509_set_version(cert.get(), 2) != 1) return nullptr;
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                               0);
    // For a self-signed certificate the signer is the certificate itself, so its subject has to be
    // filled in before it is copied as the issuer name.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    const bool extended =
        authority ? AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
                        AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign")
                  : AddExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE") &&
                        AddExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") &&
                        AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    if (!extended) return nullptr;
    // Signing comes last, since the signature covers all the fields set above.
    if (X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) == 0) return nullptr;
    return cert;
}

bool WritePem(const std::filesystem::path& path, X509* cert) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    const bool written = PEM_write_X509(file, cert) == 1;
    // fclose stands first so that the file is closed even after a failed write; a failed flush on
    // closing counts as failure too.
    return std::fclose(file) == 0 && written;
}

void SetHeaders(httplib::Response& response, const ScriptedAnswer& answer) {
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);
}

}  // namespace

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // The sizes are compared first, so "Content" does not match "Content-Type", and the view
        // needs no terminating null.
        if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
    }
    return std::nullopt;
}

// Each failing step returns early and leaves running_ false, which is set only once the accept
// loop runs. Callers have to check Running() before they use the port or the bundle.
HttpsStandIn::HttpsStandIn() {
    // A client that gives up closes its end while an answer is being written.
    std::signal(SIGPIPE, SIG_IGN);
    const Key caKey(EVP_EC_gen("P-256"));
    const Key serverKey(EVP_EC_gen("P-256"));
    if (!caKey || !serverKey) return;
    const Cert ca = MakeCertificate(caKey.get(), "Stand-in test authority", 1, nullptr, nullptr, true);
    if (!ca) return;
    const Cert leaf = MakeCertificate(serverKey.get(), "127.0.0.1", 2, ca.get(), caKey.get(), false);
    caBundle_ = folder_.path() / "authority.pem";
    if (!leaf || !WritePem(caBundle_, ca.get())) return;

    server_ = std::make_unique<httplib::SSLServer>(leaf.get(), serverKey.get());
    if (!server_->is_valid()) return;

    const auto handle = [this](const httplib::Request& request, httplib::Response& response) {
        ScriptedAnswer answer;
        std::uint64_t releaseSeen = 0;
        RecordedRequest recorded{request.method, request.path, {}, request.body, request.target};
        for (const auto& header : request.headers) recorded.headers.push_back(header);
        std::function<ScriptedAnswer(const RecordedRequest&)> responder;
        {
            const std::lock_guard lock(mutex_);
            requests_.push_back(recorded);
            recorded_.notify_all();
            // Read under the same lock that records the request. A test that sees the request and
            // releases at once is therefore not missed: the handler saw 0, the count becomes 1,
            // and the wait below ends immediately even if it had not begun yet.
            releaseSeen = releaseCount_;
            // A responder wins over a script for the same path. It is copied, so Reset may clear
            // the map while this request is still being answered.
            if (const auto found = responders_.find(request.path); found != responders_.end()) {
                responder = found->second;
            } else if (const auto scripted = script_.find(request.path); scripted != script_.end()) {
                answer = scripted->second;
            } else {
                // The request is already recorded, so a test can also find calls to paths it did
                // not script.
                response.status = 404;
                return;
            }
        }
        // Called without the mutex, so a responder may use this object's own methods without
        // deadlock, and a slow one does not hold up other requests.
        if (responder) answer = responder(recorded);
        switch (answer.kind) {
            case ScriptedAnswer::Kind::Slow: {
                std::unique_lock lock(mutex_);
                released_.wait(lock, [&] { return stopping_ || releaseCount_ != releaseSeen; });
                [[fallthrough]];
            }
            case ScriptedAnswer::Kind::Plain: {
                SetHeaders(response, answer);
                // set_content wants a type of its own, so a scripted Content-Type is handed on,
                // with JSON as the default.
                const auto type = std::find_if(answer.headers.begin(), answer.headers.end(),
                                               [](const auto& header) { return header.first == "Content-Type"; });
                response.set_content(answer.body, type != answer.headers.end() ? type->second : "application/json");
                return;
            }
            case ScriptedAnswer::Kind::Chunked:
                SetHeaders(response, answer);
                // The provider runs after this handler has returned, so it owns the body. A body
                // of 150000 bytes goes out as 65536, 65536 and 18928 bytes, and the next call, at
                // offset 150000, ends the answer. An empty body ends at the first call.
                response.set_chunked_content_provider(
                    "application/json", [body = std::move(answer.body)](std::size_t offset, httplib::DataSink& sink) {
                        if (offset >= body.size()) {
                            sink.done();
                            return true;
                        }
                        const std::size_t length = std::min(kChunk, body.size() - offset);
                        return sink.write(body.data() + offset, length);
                    });
                return;
            case ScriptedAnswer::Kind::Dropped:
                SetHeaders(response, answer);
                // Returning false aborts the transfer before any body byte is written: a body of
                // 10 bytes is announced as such, and the client gets none of them.
                response.set_content_provider(answer.body.size(), "application/json",
                                              [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
                return;
        }
    };
    server_->Get(".*", handle);
    server_->Post(".*", handle);
    server_->Put(".*", handle);
    server_->Delete(".*", handle);
    server_->Patch(".*", handle);
    server_->Options(".*", handle);

    // The system picks a free port, so several test programs can run side by side. Binding before
    // the thread starts makes the port known when the constructor returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return;
    listener_ = std::thread([this] { server_->listen_after_bind(); });
    // The socket already listens; wait for the accept loop so that stop() can end it.
    while (!server_->is_running()) std::this_thread::yield();
    running_ = true;
}

// Slow handlers are woken before the server stops, because the listener thread ends only after its
// running handlers have; otherwise the join could wait forever. The join also keeps handlers from
// using members that are already destroyed.
HttpsStandIn::~HttpsStandIn() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    released_.notify_all();
    if (server_) server_->stop();
    if (listener_.joinable()) listener_.join();
}

std::string HttpsStandIn::Origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

// Replaces an earlier answer for the same path and applies from the next request on.
void HttpsStandIn::Script(std::string path, ScriptedAnswer answer) {
    const std::lock_guard lock(mutex_);
    script_[std::move(path)] = std::move(answer);
}

void HttpsStandIn::Respond(std::string path, std::function<ScriptedAnswer(const RecordedRequest&)> responder) {
    const std::lock_guard lock(mutex_);
    responders_[std::move(path)] = std::move(responder);
}

void HttpsStandIn::Reset() {
    {
        const std::lock_guard lock(mutex_);
        script_.clear();
        responders_.clear();
        requests_.clear();
    }
    // Called after the block above has given up the mutex, which this method locks again.
    ReleaseSlowAnswers();
}

void HttpsStandIn::ReleaseSlowAnswers() {
    {
        const std::lock_guard lock(mutex_);
        // A count instead of a flag, so a release frees just the requests recorded before it; a
        // later Slow request waits for the next one. It is never set back, as waiting handlers
        // compare it with the value they saw.
        ++releaseCount_;
    }
    released_.notify_all();
}

std::vector<RecordedRequest> HttpsStandIn::Requests() const {
    const std::lock_guard lock(mutex_);
    // Returns a copy, which the caller can walk through while new requests arrive.
    return requests_;
}

}  // namespace vorlyn::test

namespace vorlyn::test {

bool HttpsStandIn::WaitForRequests(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Counts everything recorded since the last Reset, including requests from before this call. A
    // recorded request may not have been answered yet.
    return recorded_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

}  // namespace vorlyn::test
