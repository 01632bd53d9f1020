// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TLS as the POP3 transport uses it, on memory buffers: the transport moves the bytes between
// the socket and the engine, the engine does the handshake, the record layer and the check of
// the server's certificate. platform/qt implements it with OpenSSL, platform/win with Schannel.
// Both check the same: a chain to a trusted authority (the system's store, or the test
// authorities), the validity period, and the server name (a host name against the names of the
// certificate, an address literal against its IP addresses).
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// Why a certificate was refused; the first that applies.
enum class CertificateProblem {
    None, // it passed
    NameMismatch,
    Expired,
    NotYetValid,
    Revoked,
    Untrusted, // self-signed, unknown authority, chain incomplete
    Other,
};

// The German reason shown after "Zertifikat des Servers <host> " and in the short reason
// "Zertifikat ungültig: <Grund>": "abgelaufen", "ausgestellt für einen anderen Namen", ...;
// empty for None.
std::string CertificateReason(CertificateProblem problem);

class TlsEngine {
public:
    enum class Result {
        Ok,        // Handshake: established; Decrypt: plain text appended, or none yet
        WantInput, // Handshake: the peer's next bytes are needed
        Closed,    // Decrypt: the peer ended TLS (close_notify)
        Failed,    // the connection can't go on
    };
    virtual ~TlsEngine() = default;

    // Bytes from the network, to be read by Handshake or Decrypt.
    virtual void PutInput(const char* data, std::size_t size) = 0;
    // Bytes for the network (handshake records, encrypted text, alerts): taken, so the
    // next call gives only what came after.
    virtual std::string TakeOutput() = 0;

    // Drives the handshake with the input there is. After Failed, Verification() says
    // whether the certificate was the reason.
    virtual Result Handshake() = 0;
    // The certificate's check: None once the handshake is established; the problem when the
    // handshake failed because of it (None for another failure).
    virtual CertificateProblem Verification() const = 0;
    // The handshake resumed a kept session (no certificate was sent, the kept one holds).
    virtual bool Resumed() const = 0;

    // After the handshake. Encrypt appends the records to the output; false: failed.
    virtual bool Encrypt(std::string_view plain) = 0;
    // Appends what the input decrypts to; Ok also when a record is still incomplete.
    virtual Result Decrypt(std::string& plain) = 0;
};

// One for the program: the configuration (TLS 1.2 at least, the trusted authorities) and the
// sessions kept for resumption, per key (server name, address and port). A session is kept
// only from a handshake whose certificate was verified, and is dropped when the server shows
// another certificate under the key, and on any failed connection (ForgetSession).
class TlsContext {
public:
    virtual ~TlsContext() = default;
    // A client for serverName (sent as SNI unless it is an address literal; the name the
    // certificate is checked against). It resumes the session kept under sessionKey, if any,
    // and keeps what the server offers under that key once verified.
    virtual std::unique_ptr<TlsEngine> CreateClient(const std::string& serverName,
                                                    const std::string& sessionKey) = 0;
    virtual void ForgetSession(const std::string& sessionKey) = 0;
    // Tests only: authorities (PEM) trusted instead of the system's store; empty: the system's
    // store. Every kept session goes.
    virtual void SetTestCaCertificates(const std::string& pem) = 0;
};
