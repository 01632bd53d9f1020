// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/OpenSslTls.h"
#include "platform/qt/TlsModule.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace {

constexpr std::size_t MaxTlsSessions = 64; // a bound for many accounts on many servers

CertificateProblem ProblemOf(int x509Error) {
    switch (x509Error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return CertificateProblem::Expired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return CertificateProblem::NotYetValid;
    case X509_V_ERR_CERT_REVOKED:
        return CertificateProblem::Revoked;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
        return CertificateProblem::Untrusted;
    default:
        return CertificateProblem::None; // not one that names the reason: the next decides
    }
}

bool IsAddressLiteral(const std::string& name) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, name.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

// The name check: an address literal against the certificate's IP addresses, then (as for a
// name) the subject's common names and DNS names, with a wildcard in the first label.
bool MatchesName(X509* certificate, const std::string& name) {
    if (IsAddressLiteral(name) && X509_check_ip_asc(certificate, name.c_str(), 0) == 1)
        return true;
    return X509_check_host(certificate, name.data(), name.size(),
                           X509_CHECK_FLAG_ALWAYS_CHECK_SUBJECT, nullptr) == 1;
}

// SSL_get_error needs the thread's error queue empty before the call it judges. Only a failure
// leaves something there, so looking first is enough, and far cheaper than clearing each time.
void ClearErrors() {
    if (ERR_peek_error() != 0)
        ERR_clear_error();
}

std::string Digest(X509* certificate) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!certificate || X509_digest(certificate, EVP_sha256(), md, &length) != 1)
        return {};
    return std::string(reinterpret_cast<const char*>(md), length);
}

class OpenSslEngine;

class OpenSslTlsContext final : public TlsContext {
public:
    OpenSslTlsContext() {
        ctx_ = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, &VerifyCallback);
        SSL_CTX_set_default_verify_paths(ctx_);
        SSL_CTX_set_session_cache_mode(ctx_,
                                       SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_sess_set_new_cb(ctx_, &NewSession);
        engineIndex_ = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    }
    ~OpenSslTlsContext() override {
        Clear();
        SSL_CTX_free(ctx_);
    }

    std::unique_ptr<TlsEngine> CreateClient(const std::string& serverName,
                                            const std::string& sessionKey) override;

    void ForgetSession(const std::string& sessionKey) override {
        const auto found = sessions_.find(sessionKey);
        if (found == sessions_.end())
            return;
        SSL_SESSION_free(found->second.session);
        sessions_.erase(found);
    }

    void SetTestCaCertificates(const std::string& pem) override {
        X509_STORE* store = X509_STORE_new();
        if (pem.empty()) {
            X509_STORE_set_default_paths(store);
        } else {
            BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
            while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
                X509_STORE_add_cert(store, certificate);
                X509_free(certificate);
            }
            ERR_clear_error(); // the end of the text reads as an error
            BIO_free(bio);
        }
        SSL_CTX_set_cert_store(ctx_, store); // takes it, frees the old one
        Clear();
    }

    // A session verified under key: kept, in place of one of another certificate.
    void Keep(const std::string& key, SSL_SESSION* session, const std::string& digest) {
        ForgetSession(key);
        if (sessions_.size() >= MaxTlsSessions)
            Clear();
        sessions_[key] = {session, digest};
    }
    // A certificate verified under key: a session kept with another one goes.
    void Verified(const std::string& key, const std::string& digest) {
        const auto found = sessions_.find(key);
        if (found != sessions_.end() && found->second.digest != digest)
            ForgetSession(key);
    }
    struct Kept {
        SSL_SESSION* session;
        std::string digest; // of the certificate it was verified with
    };
    const Kept* Find(const std::string& key) const {
        const auto found = sessions_.find(key);
        return found == sessions_.end() ? nullptr : &found->second;
    }
    int EngineIndex() const { return engineIndex_; }

private:
    static int VerifyCallback(int ok, X509_STORE_CTX* store);
    static int NewSession(SSL* ssl, SSL_SESSION* session);
    void Clear() {
        for (auto& [key, kept] : sessions_)
            SSL_SESSION_free(kept.session);
        sessions_.clear();
    }

    SSL_CTX* ctx_ = nullptr;
    int engineIndex_ = -1;
    std::map<std::string, Kept> sessions_;
};

OpenSslTlsContext& Context() {
    static OpenSslTlsContext context;
    return context;
}

class OpenSslEngine final : public TlsEngine {
public:
    OpenSslEngine(SSL* ssl, std::string serverName, std::string sessionKey)
        : ssl_(ssl), name_(std::move(serverName)), key_(std::move(sessionKey)) {
        in_ = BIO_new(BIO_s_mem());
        out_ = BIO_new(BIO_s_mem());
        SSL_set_bio(ssl_, in_, out_); // the SSL object owns them now
        SSL_set_ex_data(ssl_, Context().EngineIndex(), this);
        if (!IsAddressLiteral(name_))
            SSL_set_tlsext_host_name(ssl_, name_.c_str());
        if (const OpenSslTlsContext::Kept* kept = Context().Find(key_)) {
            SSL_set_session(ssl_, kept->session);
            keptDigest_ = kept->digest;
        }
        SSL_set_connect_state(ssl_);
    }
    ~OpenSslEngine() override {
        if (pending_)
            SSL_SESSION_free(pending_);
        // Counts as an orderly end, or OpenSSL would spoil the session kept from it; whether
        // it stays kept is the context's decision (ForgetSession after a failure).
        SSL_set_shutdown(ssl_, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
        SSL_free(ssl_);
    }

    void PutInput(const char* data, std::size_t size) override {
        BIO_write(in_, data, static_cast<int>(size));
    }
    std::string TakeOutput() override {
        std::string out;
        char* data = nullptr;
        const long size = BIO_get_mem_data(out_, &data);
        if (size > 0) {
            out.assign(data, static_cast<std::size_t>(size));
            (void)BIO_reset(out_);
        }
        return out;
    }

    Result Handshake() override {
        ClearErrors();
        const int r = SSL_do_handshake(ssl_);
        if (r != 1) {
            const int error = SSL_get_error(ssl_, r);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
                return Result::WantInput;
            ERR_clear_error();
            return Result::Failed;
        }
        if (!SSL_session_reused(ssl_)) {
            X509* peer = SSL_get0_peer_certificate(ssl_);
            // The name first, then the chain's problems in the order they were found.
            if (!peer || !MatchesName(peer, name_))
                problem_ = CertificateProblem::NameMismatch;
            else
                for (const int e : chainErrors_)
                    if ((problem_ = ProblemOf(e)) != CertificateProblem::None)
                        break;
            if (problem_ == CertificateProblem::None && !chainErrors_.empty())
                problem_ = CertificateProblem::Other;
            if (problem_ != CertificateProblem::None)
                return Result::Failed;
            digest_ = Digest(peer);
            Context().Verified(key_, digest_);
        } else {
            // Only the session offered can be resumed: the certificate is the one kept with it.
            digest_ = keptDigest_;
        }
        trusted_ = true;
        if (pending_) {
            Context().Keep(key_, pending_, digest_);
            pending_ = nullptr;
        }
        return Result::Ok;
    }
    CertificateProblem Verification() const override { return problem_; }
    bool Resumed() const override { return SSL_session_reused(ssl_) == 1; }

    bool Encrypt(std::string_view plain) override {
        ClearErrors();
        if (plain.empty() || SSL_write(ssl_, plain.data(), static_cast<int>(plain.size())) > 0)
            return true;
        ERR_clear_error();
        return false;
    }
    Result Decrypt(std::string& plain) override {
        char buffer[16384];
        ClearErrors(); // once: a read that gives text leaves nothing in the queue
        for (;;) {
            const int n = SSL_read(ssl_, buffer, sizeof buffer);
            if (n > 0) {
                plain.append(buffer, static_cast<std::size_t>(n));
                // Nothing more to read yet: spares the call that would only say so.
                if (!SSL_has_pending(ssl_) && BIO_ctrl_pending(in_) == 0)
                    return Result::Ok;
                continue;
            }
            const int error = SSL_get_error(ssl_, n);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
                return Result::Ok;
            if (error == SSL_ERROR_ZERO_RETURN)
                return Result::Closed; // an orderly end leaves nothing in the queue
            ERR_clear_error();
            return Result::Failed;
        }
    }

    void ChainError(int error) { chainErrors_.push_back(error); }
    // A session the server offered; kept once the certificate is known good. Takes it.
    void Offered(SSL_SESSION* session) {
        if (trusted_) {
            Context().Keep(key_, session, digest_);
            return;
        }
        if (pending_)
            SSL_SESSION_free(pending_);
        pending_ = session;
    }

private:
    SSL* ssl_;
    BIO* in_ = nullptr;
    BIO* out_ = nullptr;
    std::string name_;
    std::string key_;
    std::vector<int> chainErrors_;
    CertificateProblem problem_ = CertificateProblem::None;
    bool trusted_ = false;
    std::string digest_;
    std::string keptDigest_; // of the session offered for resumption
    SSL_SESSION* pending_ = nullptr;
};

std::unique_ptr<TlsEngine> OpenSslTlsContext::CreateClient(const std::string& serverName,
                                                           const std::string& sessionKey) {
    return std::make_unique<OpenSslEngine>(SSL_new(ctx_), serverName, sessionKey);
}

// Every problem of the chain is noted and the handshake goes on; the engine decides after it,
// with the name check first.
int OpenSslTlsContext::VerifyCallback(int ok, X509_STORE_CTX* store) {
    if (!ok) {
        auto* ssl = static_cast<SSL*>(
            X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        if (auto* engine = static_cast<OpenSslEngine*>(
                ssl ? SSL_get_ex_data(ssl, Context().EngineIndex()) : nullptr))
            engine->ChainError(X509_STORE_CTX_get_error(store));
    }
    return 1;
}

int OpenSslTlsContext::NewSession(SSL* ssl, SSL_SESSION* session) {
    auto* engine = static_cast<OpenSslEngine*>(SSL_get_ex_data(ssl, Context().EngineIndex()));
    if (!engine)
        return 0;
    engine->Offered(session);
    return 1; // the session is ours now
}

} // namespace

TlsContext& OpenSslContext() {
    return Context();
}

extern "C" __attribute__((visibility("default"))) int kuvertix_tls_open(int programInterface,
                                                                        TlsContext** context) {
    *context = programInterface == TlsModuleInterface ? &OpenSslContext() : nullptr;
    return TlsModuleInterface;
}
static_assert(std::is_same_v<decltype(&kuvertix_tls_open), TlsModuleEntry>);
