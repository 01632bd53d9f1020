// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/win/SchannelTls.h"

#include "platform/win/WideText.h"

// Windows' headers in the order they need.
#include <winsock2.h>

#include <windows.h>
#include <ws2tcpip.h>

#include <wincrypt.h>
#define SECURITY_WIN32
#include <security.h>

#include <schannel.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The SSL policy's flag (wininet.h) that leaves the name to us.
constexpr DWORD IgnoreCertificateName = 0x00001000;

constexpr DWORD ModernProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;

// One set of credentials for the program: Schannel keeps its session cache per credentials,
// so a later connection to the same server may resume (where the system offers it).
struct Credentials {
    CredHandle handle{};
    bool ok = false;

    Credentials() {
        // TLS 1.3 needs newer credentials structures on some systems: 1.2 alone then.
        for (const DWORD protocols : {ModernProtocols, DWORD(SP_PROT_TLS1_2_CLIENT)}) {
            SCHANNEL_CRED cred{};
            cred.dwVersion = SCHANNEL_CRED_VERSION;
            cred.grbitEnabledProtocols = protocols;
            cred.dwFlags =
                SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
            TimeStamp expiry{};
            if (AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W),
                                          SECPKG_CRED_OUTBOUND, nullptr, &cred, nullptr, nullptr,
                                          &handle, &expiry) == SEC_E_OK) {
                ok = true;
                return;
            }
        }
    }
    ~Credentials() {
        if (ok)
            FreeCredentialsHandle(&handle);
    }
};

Credentials& ProgramCredentials() {
    static Credentials credentials;
    return credentials;
}

// The host as an address literal: 4 or 16 bytes, empty when it is a name.
std::string AddressBytes(const std::string& host) {
    if (host.find('\0') != std::string::npos)
        return {};
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return std::string(reinterpret_cast<const char*>(&v4), 4);
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        return std::string(reinterpret_cast<const char*>(&v6), 16);
    return {};
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A name of the certificate against the host (RFC 6125): without regard to case; a wildcard
// only as the whole left-most label, standing for exactly one label, never for an address.
bool NameMatches(std::string pattern, std::string host, bool hostIsAddress) {
    pattern = Lower(std::move(pattern));
    host = Lower(std::move(host));
    if (!host.empty() && host.back() == '.')
        host.pop_back();
    if (!pattern.empty() && pattern.back() == '.')
        pattern.pop_back();
    if (pattern.empty() || host.empty())
        return false;
    if (pattern == host)
        return true;
    if (hostIsAddress || !pattern.starts_with("*."))
        return false;
    const std::string rest = pattern.substr(1); // ".example.org"
    if (rest.find('*') != std::string::npos ||
        std::count(rest.begin(), rest.end(), '.') < 2) // not "*.org"
        return false;
    const std::size_t dot = host.find('.');
    return dot != std::string::npos && dot > 0 && host.substr(dot) == rest;
}

bool HostMatches(const CERT_CONTEXT* cert, const std::string& host) {
    const std::string address = AddressBytes(host);
    bool anyDnsName = false;
    if (const CERT_EXTENSION* ext = CertFindExtension(
            szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension, cert->pCertInfo->rgExtension)) {
        CERT_ALT_NAME_INFO* names = nullptr;
        DWORD size = 0;
        if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData,
                                 ext->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names,
                                 &size))
            return false; // a name list that can't be read names nothing
        bool match = false;
        for (DWORD i = 0; i < names->cAltEntry && !match; ++i) {
            const CERT_ALT_NAME_ENTRY& e = names->rgAltEntry[i];
            if (e.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME && e.pwszDNSName) {
                anyDnsName = true;
                match = NameMatches(BytesFromWide(e.pwszDNSName), host, !address.empty());
            } else if (e.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && !address.empty()) {
                match = e.IPAddress.cbData == address.size() &&
                        std::memcmp(e.IPAddress.pbData, address.data(), address.size()) == 0;
            }
        }
        LocalFree(names);
        if (match)
            return true;
    }
    if (anyDnsName)
        return false; // the common name counts only where no DNS name is given
    wchar_t common[256] = {};
    if (CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME),
                           common, 256) <= 1)
        return false;
    return NameMatches(BytesFromWide(common), host, !address.empty());
}

// The validity period by our own clock: the chain engine of some systems does not look.
CertificateProblem TimeProblem(const CERT_INFO* info) {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    if (CompareFileTime(&now, &info->NotBefore) < 0)
        return CertificateProblem::NotYetValid;
    if (CompareFileTime(&now, &info->NotAfter) > 0)
        return CertificateProblem::Expired;
    return CertificateProblem::None;
}

CertificateProblem StatusProblem(DWORD status, const CERT_CHAIN_CONTEXT* chain) {
    if (status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN |
                  CERT_TRUST_IS_CYCLIC | CERT_TRUST_IS_EXPLICIT_DISTRUST))
        return CertificateProblem::Untrusted;
    if (status & CERT_TRUST_IS_REVOKED)
        return CertificateProblem::Revoked;
    if (status & CERT_TRUST_IS_NOT_TIME_VALID) {
        for (DWORD i = 0; chain->cChain > 0 && i < chain->rgpChain[0]->cElement; ++i) {
            const CertificateProblem p =
                TimeProblem(chain->rgpChain[0]->rgpElement[i]->pCertContext->pCertInfo);
            if (p != CertificateProblem::None)
                return p;
        }
        return CertificateProblem::Expired;
    }
    return CertificateProblem::Invalid;
}

// The system's SSL policy on top (on Windows it knows more than we check); it may only refuse.
CertificateProblem PolicyProblem(const CERT_CHAIN_CONTEXT* chain, const std::string& host) {
    std::wstring name = WideFromBytes(host);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = name.data();
    // The name is ours to match: the policy's own match misses address literals.
    ssl.fdwChecks = IgnoreCertificateName;
    CERT_CHAIN_POLICY_PARA para{};
    para.cbSize = sizeof para;
    para.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &para, &status))
        return CertificateProblem::Invalid;
    switch (static_cast<HRESULT>(status.dwError)) {
    case S_OK:
        return CertificateProblem::None;
    case CERT_E_CN_NO_MATCH:
        return CertificateProblem::WrongName;
    case CERT_E_EXPIRED:
        return CertificateProblem::Expired;
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
    case TRUST_E_CERT_SIGNATURE:
        return CertificateProblem::Untrusted;
    case CRYPT_E_REVOKED:
        return CertificateProblem::Revoked;
    default:
        return CertificateProblem::Invalid;
    }
}

} // namespace

std::string CertificateProblemText(CertificateProblem problem) {
    switch (problem) {
    case CertificateProblem::None:
        return {};
    case CertificateProblem::Untrusted:
        return "nicht von einer vertrauenswürdigen Stelle ausgestellt";
    case CertificateProblem::Expired:
        return "abgelaufen";
    case CertificateProblem::NotYetValid:
        return "noch nicht gültig";
    case CertificateProblem::Revoked:
        return "widerrufen";
    case CertificateProblem::WrongName:
        return "ausgestellt für einen anderen Namen";
    case CertificateProblem::Invalid:
        break;
    }
    return "ungültig";
}

CertificateProblem CheckServerCertificate(const CERT_CONTEXT* cert, const std::string& host) {
    if (!cert)
        return CertificateProblem::Invalid;
    LPSTR serverAuth[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = serverAuth;
    const CERT_CHAIN_CONTEXT* chain = nullptr;
    if (!CertGetCertificateChain(nullptr, cert, nullptr, cert->hCertStore, &para, 0, nullptr,
                                 &chain) ||
        !chain)
        return CertificateProblem::Invalid;
    CertificateProblem problem = CertificateProblem::None;
    if (const DWORD status = chain->TrustStatus.dwErrorStatus; status != CERT_TRUST_NO_ERROR)
        problem = StatusProblem(status, chain);
    for (DWORD i = 0; problem == CertificateProblem::None && chain->cChain > 0 &&
                      i < chain->rgpChain[0]->cElement;
         ++i)
        problem = TimeProblem(chain->rgpChain[0]->rgpElement[i]->pCertContext->pCertInfo);
    if (problem == CertificateProblem::None && !HostMatches(cert, host))
        problem = CertificateProblem::WrongName;
    if (problem == CertificateProblem::None)
        problem = PolicyProblem(chain, host);
    CertFreeCertificateChain(chain);
    return problem;
}

bool SchannelAvailable() {
    return ProgramCredentials().ok;
}

struct SchannelSession::Impl {
    std::string host;
    std::wstring target; // the name for SNI; empty for an address literal
    CtxtHandle context{};
    bool haveContext = false;
    State state = State::Handshake;
    Failure failure = Failure::None;
    CertificateProblem problem = CertificateProblem::None;
    std::uint32_t protocol = 0;
    SecPkgContext_StreamSizes sizes{};
    std::string in;         // ciphertext not yet used
    bool sawRecord = false; // the server's first bytes looked like a TLS record

    static constexpr DWORD Requests = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                      ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY |
                                      ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;

    void Fail(Failure why) {
        state = State::Failed;
        failure = why;
        in.clear();
    }

    // One step of the handshake with what `in` holds (nothing at the start). Returns false
    // when it needs more bytes from the server or has ended.
    bool Step(Output& out) {
        SecBuffer inBuffers[2] = {};
        inBuffers[0].BufferType = SECBUFFER_TOKEN;
        inBuffers[0].pvBuffer = in.data();
        inBuffers[0].cbBuffer = static_cast<unsigned long>(in.size());
        inBuffers[1].BufferType = SECBUFFER_EMPTY;
        SecBufferDesc inDesc{SECBUFFER_VERSION, 2, inBuffers};
        SecBuffer outBuffers[2] = {};
        outBuffers[0].BufferType = SECBUFFER_TOKEN;
        outBuffers[1].BufferType = SECBUFFER_ALERT;
        SecBufferDesc outDesc{SECBUFFER_VERSION, 2, outBuffers};
        unsigned long attributes = 0;
        Credentials& cred = ProgramCredentials();
        const SECURITY_STATUS status = InitializeSecurityContextW(
            &cred.handle, haveContext ? &context : nullptr,
            target.empty() ? nullptr : target.data(), Requests, 0, 0,
            haveContext ? &inDesc : nullptr, 0, haveContext ? nullptr : &context, &outDesc,
            &attributes, nullptr);
        haveContext = true;
        for (SecBuffer& b : outBuffers) {
            if (b.pvBuffer) {
                if (b.cbBuffer > 0)
                    out.send.append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
                FreeContextBuffer(b.pvBuffer);
            }
        }
        if (status == SEC_E_INCOMPLETE_MESSAGE)
            return false;
        // What the step did not use stays for the next one.
        if (inBuffers[1].BufferType == SECBUFFER_EXTRA && inBuffers[1].cbBuffer > 0 &&
            inBuffers[1].cbBuffer <= in.size())
            in.erase(0, in.size() - inBuffers[1].cbBuffer);
        else if (status != SEC_E_INCOMPLETE_MESSAGE)
            in.clear();
        switch (status) {
        case SEC_I_CONTINUE_NEEDED:
        case SEC_I_INCOMPLETE_CREDENTIALS: // a client certificate is asked for: none is given
            return !in.empty();
        case SEC_E_OK:
            Established(out);
            return false;
        default:
            Fail(Failure::Handshake);
            return false;
        }
    }

    void Established(Output& out) {
        SecPkgContext_ConnectionInfo info{};
        if (QueryContextAttributesW(&context, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK ||
            !(info.dwProtocol & ModernProtocols) ||
            QueryContextAttributesW(&context, SECPKG_ATTR_STREAM_SIZES, &sizes) != SEC_E_OK) {
            Fail(Failure::Handshake);
            return;
        }
        protocol = info.dwProtocol;
        const CERT_CONTEXT* cert = nullptr;
        if (QueryContextAttributesW(&context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert) != SEC_E_OK ||
            !cert) {
            problem = CertificateProblem::Invalid;
        } else {
            problem = CheckServerCertificate(cert, host);
            CertFreeCertificateContext(cert);
        }
        if (problem != CertificateProblem::None) {
            Fail(Failure::Certificate);
            return;
        }
        state = State::Open;
        Decrypt(out); // application data that came with the last handshake record
    }

    void Decrypt(Output& out) {
        while (state == State::Open && !in.empty()) {
            SecBuffer b[4] = {};
            b[0].BufferType = SECBUFFER_DATA;
            b[0].pvBuffer = in.data();
            b[0].cbBuffer = static_cast<unsigned long>(in.size());
            for (int i = 1; i < 4; ++i)
                b[i].BufferType = SECBUFFER_EMPTY;
            SecBufferDesc desc{SECBUFFER_VERSION, 4, b};
            const SECURITY_STATUS status = DecryptMessage(&context, &desc, 0, nullptr);
            if (status == SEC_E_INCOMPLETE_MESSAGE)
                return;
            if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE &&
                status != SEC_I_CONTEXT_EXPIRED) {
                Fail(Failure::Protocol);
                return;
            }
            std::size_t extra = 0;
            for (const SecBuffer& x : b) {
                if (x.BufferType == SECBUFFER_DATA && x.pvBuffer && x.cbBuffer > 0)
                    out.plain.append(static_cast<const char*>(x.pvBuffer), x.cbBuffer);
                else if (x.BufferType == SECBUFFER_EXTRA && x.cbBuffer <= in.size())
                    extra = x.cbBuffer;
            }
            in.erase(0, in.size() - extra);
            if (status == SEC_I_CONTEXT_EXPIRED) {
                state = State::Closed; // the server's close_notify
                in.clear();
                return;
            }
            if (status == SEC_I_RENEGOTIATE) {
                // TLS 1.3 messages after the handshake (new session tickets): the handshake
                // call takes them from what is left.
                state = State::Handshake;
                while (Step(out)) {
                }
                if (state == State::Handshake)
                    return; // more of it to come
            }
        }
    }
};

SchannelSession::SchannelSession(std::string host) : d(std::make_unique<Impl>()) {
    d->host = std::move(host);
    if (AddressBytes(d->host).empty())
        d->target = WideFromBytes(d->host);
}

SchannelSession::~SchannelSession() {
    if (d->haveContext)
        DeleteSecurityContext(&d->context);
}

SchannelSession::Output SchannelSession::Begin() {
    Output out;
    if (!ProgramCredentials().ok || d->haveContext) {
        d->Fail(Failure::Handshake);
        return out;
    }
    d->Step(out);
    return out;
}

SchannelSession::Output SchannelSession::Received(std::string_view bytes) {
    Output out;
    if (d->state != State::Handshake && d->state != State::Open)
        return out;
    d->in.append(bytes);
    if (d->state == State::Handshake) {
        if (!d->haveContext) {
            d->Fail(Failure::Handshake);
            return out;
        }
        // A server that speaks no TLS fails at once, not when the wait runs out: a record
        // starts with its type (alert or handshake) and the major version 3.
        if (!d->sawRecord && d->in.size() >= 2) {
            const auto type = static_cast<unsigned char>(d->in[0]);
            if ((type != 21 && type != 22) || d->in[1] != 3) {
                d->Fail(Failure::Handshake);
                return out;
            }
            d->sawRecord = true;
        }
        while (d->Step(out)) {
        }
        return out;
    }
    d->Decrypt(out);
    return out;
}

std::string SchannelSession::Encrypt(std::string_view plain) {
    std::string out;
    if (d->state != State::Open)
        return out;
    const std::size_t most = std::max<unsigned long>(d->sizes.cbMaximumMessage, 1);
    while (!plain.empty()) {
        const std::size_t n = std::min(plain.size(), most);
        std::string record(d->sizes.cbHeader + n + d->sizes.cbTrailer, '\0');
        std::memcpy(record.data() + d->sizes.cbHeader, plain.data(), n);
        SecBuffer b[4] = {};
        b[0] = {d->sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()};
        b[1] = {static_cast<unsigned long>(n), SECBUFFER_DATA, record.data() + d->sizes.cbHeader};
        b[2] = {d->sizes.cbTrailer, SECBUFFER_STREAM_TRAILER,
                record.data() + d->sizes.cbHeader + n};
        b[3] = {0, SECBUFFER_EMPTY, nullptr};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, b};
        if (EncryptMessage(&d->context, 0, &desc, 0) != SEC_E_OK) {
            d->Fail(Failure::Protocol);
            return {};
        }
        // The header and data stay in place; the trailer may be shorter than reserved.
        record.resize(b[0].cbBuffer + b[1].cbBuffer + b[2].cbBuffer);
        out += record;
        plain.remove_prefix(n);
    }
    return out;
}

std::string SchannelSession::Shutdown() {
    std::string out;
    if (d->state != State::Open)
        return out;
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer token{sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc tokenDesc{SECBUFFER_VERSION, 1, &token};
    d->state = State::Closed;
    if (ApplyControlToken(&d->context, &tokenDesc) != SEC_E_OK)
        return out;
    SecBuffer outBuffer{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &outBuffer};
    unsigned long attributes = 0;
    const SECURITY_STATUS status = InitializeSecurityContextW(
        &ProgramCredentials().handle, &d->context, d->target.empty() ? nullptr : d->target.data(),
        Impl::Requests, 0, 0, nullptr, 0, nullptr, &outDesc, &attributes, nullptr);
    if (outBuffer.pvBuffer) {
        if ((status == SEC_E_OK || status == SEC_I_CONTEXT_EXPIRED) && outBuffer.cbBuffer > 0)
            out.assign(static_cast<const char*>(outBuffer.pvBuffer), outBuffer.cbBuffer);
        FreeContextBuffer(outBuffer.pvBuffer);
    }
    return out;
}

SchannelSession::State SchannelSession::CurrentState() const {
    return d->state;
}
SchannelSession::Failure SchannelSession::FailureKind() const {
    return d->failure;
}
CertificateProblem SchannelSession::Problem() const {
    return d->problem;
}
std::uint32_t SchannelSession::Protocol() const {
    return d->protocol;
}
