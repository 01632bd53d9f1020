// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TLS client through Schannel over memory buffers: ciphertext from the socket goes in, what
// to send and the decrypted text come out; the socket stays with the caller. TLS 1.2 at least,
// with the server name sent (SNI) unless it is an address literal.
// Schannel is told not to judge the server's certificate (under Wine it lets expired,
// wrong-name and unknown-authority ones pass): CheckServerCertificate does it after the
// handshake, before a byte of the caller's text is sent.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct _CERT_CONTEXT;

// What is wrong with a server's certificate.
enum class CertificateProblem {
    None,
    Untrusted,   // no chain to a trusted authority (unknown or self-signed)
    Expired,     // past its validity period
    NotYetValid, // before its validity period
    Revoked,
    WrongName, // issued for another name or address
    Invalid,   // anything else the chain check reports
};

// The German reason the user sees after "Zertifikat ungültig: ".
std::string CertificateProblemText(CertificateProblem problem);

// Checks a server's certificate (with the intermediates its store holds) for `host`, a name
// or an address literal: a chain to a trusted root with no error at all, every certificate of
// it within its validity period, and the host among the names or addresses it was issued for.
CertificateProblem CheckServerCertificate(const _CERT_CONTEXT* certificate,
                                          const std::string& host);

// The credentials of every TLS connection of the program (one per process, made on first use).
// False when the system offers no TLS 1.2.
bool SchannelAvailable();

class SchannelSession {
public:
    enum class State { Handshake, Open, Closed, Failed };
    enum class Failure { None, Certificate, Handshake, Protocol };

    // What one call gives back: bytes to send to the server, in order, and decrypted text.
    struct Output {
        std::string send;
        std::string plain;
    };

    explicit SchannelSession(std::string host);
    ~SchannelSession();
    SchannelSession(const SchannelSession&) = delete;
    SchannelSession& operator=(const SchannelSession&) = delete;

    // The client's first handshake message.
    Output Begin();
    // Bytes from the server: handshake records while State() is Handshake, then data.
    Output Received(std::string_view bytes);
    // Text for the server, as records; empty unless State() is Open.
    std::string Encrypt(std::string_view plain);
    // A close_notify alert for the server (empty when none can be made).
    std::string Shutdown();

    State CurrentState() const;
    Failure FailureKind() const;
    CertificateProblem Problem() const; // with Failure::Certificate
    std::uint32_t Protocol() const;     // SP_PROT_* of the open connection

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
