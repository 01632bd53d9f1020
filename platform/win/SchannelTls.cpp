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
#include <map>
#include <utility>
#include <vector>

namespace {

// The SSL policy's flag (wininet.h) that leaves the name to us.
constexpr DWORD IgnoreCertificateName = 0x00001000;

// Used twice: as the first offer in Credentials, and in Established as the mask that the
// negotiated protocol must hit, or the connection fails.
constexpr DWORD ModernProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;

constexpr std::size_t MaxSessions = 64; // a bound for many accounts on many servers

// Schannel keeps its session cache per credentials: one set per session key (name, address,
// port), so that a session is resumed only where it was made and goes with its key.
struct Credentials {
    CredHandle handle{};
    bool ok = false;

    Credentials() {
        // TLS 1.3 needs newer credentials structures on some systems: 1.2 alone then.
        for (const DWORD protocols : {ModernProtocols, DWORD(SP_PROT_TLS1_2_CLIENT)}) {
            // Filled anew for each attempt, so nothing from a refused call carries over.
            SCHANNEL_CRED cred{};
            cred.dwVersion = SCHANNEL_CRED_VERSION;
            cred.grbitEnabledProtocols = protocols;
            // Manual validation makes Schannel accept the server's certificate unchecked, so
            // Established has to call CheckServerCertificate before the connection opens. Without
            // default credentials, no client certificate of the user is picked automatically.
            cred.dwFlags =
                SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
            TimeStamp expiry{};
            if (AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W),
                                          SECPKG_CRED_OUTBOUND, nullptr, &cred, nullptr, nullptr,
                                          &handle, &expiry) == SEC_E_OK) {
                // Marks the handle as acquired; the destructor frees it only then.
                ok = true;
                return;
            }
        }
    }
    ~Credentials() {
        if (ok)
            FreeCredentialsHandle(&handle);
    }
    // A copy would free the same handle a second time.
    Credentials(const Credentials&) = delete;
    Credentials& operator=(const Credentials&) = delete;
};

// The host as an address literal: 4 or 16 bytes, empty when it is a name.
std::string AddressBytes(const std::string& host) {
    // inet_pton stops at the first zero byte and would take the part before it for the whole host.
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

// Changes ASCII letters alone and does not depend on the locale; other bytes, such as those of
// UTF-8, stay as they are.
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
    // One final dot marks a fully qualified name and does not count: "mail.example.org." equals
    // "mail.example.org".
    if (!host.empty() && host.back() == '.')
        host.pop_back();
    if (!pattern.empty() && pattern.back() == '.')
        pattern.pop_back();
    // Two empty names would otherwise pass as equal below.
    if (pattern.empty() || host.empty())
        return false;
    if (pattern == host)
        return true;
    if (hostIsAddress || !pattern.starts_with("*."))
        return false;
    const std::string rest = pattern.substr(1); // ".example.org"
    // ".org" has one dot and is refused, ".example.org" has two and passes. A second star anywhere
    // in the rest is refused as well.
    if (rest.find('*') != std::string::npos ||
        std::count(rest.begin(), rest.end(), '.') < 2) // not "*.org"
        return false;
    // For "*.example.org", the host "mail.example.org" leaves ".example.org" and matches;
    // "a.mail.example.org" leaves ".mail.example.org" and does not. A host that starts with the
    // dot has no label for the star to stand for.
    const std::size_t dot = host.find('.');
    return dot != std::string::npos && dot > 0 && host.substr(dot) == rest;
}

// Looks through the alternative names first, DNS names and addresses alike, and turns to the
// common name only if no DNS name was among them.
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
        // Stopping at the first match does not spoil anyDnsName: it is read only after a loop
        // without a match, which has seen every entry.
        for (DWORD i = 0; i < names->cAltEntry && !match; ++i) {
            const CERT_ALT_NAME_ENTRY& e = names->rgAltEntry[i];
            if (e.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME && e.pwszDNSName) {
                anyDnsName = true;
                match = NameMatches(BytesFromWide(e.pwszDNSName), host, !address.empty());
            } else if (e.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && !address.empty()) {
                // Comparing the lengths first keeps a 4-byte address from being compared with a
                // 16-byte entry.
                match = e.IPAddress.cbData == address.size() &&
                        std::memcmp(e.IPAddress.pbData, address.data(), address.size()) == 0;
            }
        }
        // The decoder allocated the list because of CRYPT_DECODE_ALLOC_FLAG, so it is freed here,
        // before either outcome is returned.
        LocalFree(names);
        if (match)
            return true;
    }
    if (anyDnsName)
        return false; // the common name counts only where no DNS name is given
    wchar_t common[256] = {};
    // The returned length counts the terminating zero, so 1 means that there is no common name.
    if (CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME),
                           common, 256) <= 1)
        return false;
    return NameMatches(BytesFromWide(common), host, !address.empty());
}

// The validity period by our own clock: the chain engine of some systems does not look.
CertificateProblem TimeProblem(const CERT_INFO* info) {
    // System time in UTC, the form in which the certificate's dates are decoded. Both ends of the
    // period still count as valid.
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    if (CompareFileTime(&now, &info->NotBefore) < 0)
        return CertificateProblem::NotYetValid;
    if (CompareFileTime(&now, &info->NotAfter) > 0)
        return CertificateProblem::Expired;
    return CertificateProblem::None;
}

// The first simple chain runs from the server's certificate at index 0 to the root, or the last
// issuer found, at the end.
const CERT_SIMPLE_CHAIN* MainChain(const CERT_CHAIN_CONTEXT* chain) {
    return chain->cChain > 0 ? chain->rgpChain[0] : nullptr;
}

// Turns a non-zero chain status into one reason. Several bits can be set at once, so the order
// decides: missing trust outranks revocation, and revocation outranks dates.
CertificateProblem StatusProblem(DWORD status, const CERT_CHAIN_CONTEXT* chain) {
    if (status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN |
                  CERT_TRUST_IS_CYCLIC | CERT_TRUST_IS_EXPLICIT_DISTRUST))
        return CertificateProblem::Untrusted;
    if (status & CERT_TRUST_IS_REVOKED)
        return CertificateProblem::Revoked;
    if (status & CERT_TRUST_IS_NOT_TIME_VALID) {
        const CERT_SIMPLE_CHAIN* main = MainChain(chain);
        // The status bit does not tell "expired" from "not yet valid", so the first certificate
        // that fails by our clock decides. If none does, the answer is Expired.
        for (DWORD i = 0; main && i < main->cElement; ++i) {
            const CertificateProblem p = TimeProblem(main->rgpElement[i]->pCertContext->pCertInfo);
            if (p != CertificateProblem::None)
                return p;
        }
        return CertificateProblem::Expired;
    }
    return CertificateProblem::Other;
}

// The system's SSL policy on top (on Windows it knows more than we check); it may only refuse.
CertificateProblem PolicyProblem(const CERT_CHAIN_CONTEXT* chain, const std::string& host) {
    // Kept in a variable because the policy structure holds a pointer into it until the call is
    // over.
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
    // A false return means that the check itself could not be made, which counts as a problem. The
    // verdict on the chain is in status.dwError.
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &para, &status))
        return CertificateProblem::Other;
    // The error field is unsigned while the constants are signed HRESULT values, hence the cast.
    switch (static_cast<HRESULT>(status.dwError)) {
    case S_OK:
        return CertificateProblem::None;
    case CERT_E_EXPIRED:
        return CertificateProblem::Expired;
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
    case TRUST_E_CERT_SIGNATURE:
        return CertificateProblem::Untrusted;
    case CRYPT_E_REVOKED:
        return CertificateProblem::Revoked;
    default:
        return CertificateProblem::Other;
    }
}

// Whether the chain ends in one of the test authorities.
bool EndsInTestRoot(const CERT_CHAIN_CONTEXT* chain, HCERTSTORE testRoots) {
    const CERT_SIMPLE_CHAIN* main = MainChain(chain);
    if (!main || main->cElement == 0)
        return false;
    const CERT_CONTEXT* root = main->rgpElement[main->cElement - 1]->pCertContext;
    // Looks for this very certificate in the store, so another one that merely bears the same
    // subject name does not count.
    const CERT_CONTEXT* found = CertFindCertificateInStore(
        testRoots, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, nullptr);
    if (!found)
        return false;
    CertFreeCertificateContext(found);
    return true;
}

} // namespace

// Builds the chain and runs the checks from trust to dates to name to system policy. Each one runs
// only while no problem is known, so the first problem found is the one returned. Any step that
// can't be carried out gives Other, never None.
CertificateProblem CheckServerCertificate(const CERT_CONTEXT* cert, const std::string& host,
                                          void* testRoots) {
    if (!cert)
        return CertificateProblem::Other;
    // With test authorities, the chain may reach them through the server's own store.
    HCERTSTORE extra = cert->hCertStore;
    HCERTSTORE collection = nullptr;
    if (testRoots) {
        // The collection joins both stores for the search: the server's intermediates, which came
        // with its certificate, and the test authorities.
        collection = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
        if (!collection)
            return CertificateProblem::Other;
        CertAddStoreToCollection(collection, cert->hCertStore, 0, 0);
        CertAddStoreToCollection(collection, testRoots, 0, 0);
        extra = collection;
    }
    // The chain must be good for server authentication; one whose certificates are limited to
    // other purposes gets an error status.
    LPSTR serverAuth[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = serverAuth;
    const CERT_CHAIN_CONTEXT* chain = nullptr;
    const bool built =
        CertGetCertificateChain(nullptr, cert, nullptr, extra, &para, 0, nullptr, &chain) && chain;
    // Closed on success and failure alike; a chain that was built holds its own references to its
    // certificates.
    if (collection)
        CertCloseStore(collection, 0);
    if (!built)
        return CertificateProblem::Other;
    CertificateProblem problem = CertificateProblem::None;
    DWORD status = chain->TrustStatus.dwErrorStatus;
    if (testRoots) {
        // The test authorities stand in for the system's store: theirs alone count.
        if (!EndsInTestRoot(chain, testRoots))
            problem = CertificateProblem::Untrusted;
        // A test authority is normally unknown to the system, so this bit is expected and was
        // replaced by the check above. The other bits, such as a revoked certificate or a partial
        // chain, still count.
        status &= ~DWORD(CERT_TRUST_IS_UNTRUSTED_ROOT);
    }
    if (problem == CertificateProblem::None && status != CERT_TRUST_NO_ERROR)
        problem = StatusProblem(status, chain);
    const CERT_SIMPLE_CHAIN* main = MainChain(chain);
    // Every certificate of the chain is checked, the root included, even when the chain engine
    // reported no error.
    for (DWORD i = 0; problem == CertificateProblem::None && main && i < main->cElement; ++i)
        problem = TimeProblem(main->rgpElement[i]->pCertContext->pCertInfo);
    if (problem == CertificateProblem::None && !HostMatches(cert, host))
        problem = CertificateProblem::NameMismatch;
    // Left out with test authorities, since the system's policy would refuse a root it does not
    // know.
    if (problem == CertificateProblem::None && !testRoots)
        problem = PolicyProblem(chain, host);
    // Comes after the last use of main and of the policy check, which both read from the chain.
    CertFreeCertificateChain(chain);
    return problem;
}

namespace {

// Runs one TLS connection on memory buffers, without touching a socket. Received bytes enter in_
// through PutInput; Step and Decrypt consume them record by record and leave what is incomplete.
// Bytes to send gather in out_ until TakeOutput fetches them, so the caller has to send after
// Handshake, Encrypt and Decrypt alike. The state goes from Handshake to Open and ends in Closed
// or Failed; a message after the handshake leads back to Handshake for a while.
class SchannelEngine : public TlsEngine {
public:
    SchannelEngine(std::shared_ptr<Credentials> cred, std::string host, HCERTSTORE testRoots)
        : cred_(std::move(cred)), host_(std::move(host)), testRoots_(testRoots) {
        if (AddressBytes(host_).empty())
            target_ = WideFromBytes(host_);
    }
    ~SchannelEngine() override {
        // The context goes before the credentials it was made with: cred_ is released after this
        // body has run.
        if (haveContext_)
            DeleteSecurityContext(&context_);
    }

    void PutInput(const char* data, std::size_t size) override {
        // Input after a close or a failure is dropped, so in_ can't grow with bytes that nobody
        // will read.
        if (state_ == State::Handshake || state_ == State::Open)
            in_.append(data, size);
    }
    std::string TakeOutput() override { return std::exchange(out_, {}); }

    Result Handshake() override {
        if (state_ == State::Handshake && !haveContext_) {
            Step(); // the client's first message
        } else if (state_ == State::Handshake) {
            // A server that speaks no TLS fails at once, not when the wait runs out: a record
            // starts with its type (alert or handshake) and the major version 3.
            if (!sawRecord_ && in_.size() >= 2) {
                // A plain POP3 greeting "+OK" starts with '+', which is 43, and fails here; a
                // server's handshake record starts with 22 and 3.
                const auto type = static_cast<unsigned char>(in_[0]);
                if ((type != 21 && type != 22) || in_[1] != 3)
                    Fail();
                sawRecord_ = true;
            }
            // One delivery can hold several records; Step returns true as long as some are left
            // over.
            while (state_ == State::Handshake && Step()) {
            }
        }
        switch (state_) {
        case State::Handshake:
            return Result::WantInput;
        case State::Open:
            return Result::Ok;
        default:
            return Result::Failed;
        }
    }

    CertificateProblem Verification() const override { return problem_; }
    bool Resumed() const override { return resumed_; }

    bool Encrypt(std::string_view plain) override {
        if (state_ != State::Open)
            return false;
        // The lower bound of 1 keeps the loop below moving forward even if Schannel reported a
        // size of 0.
        const std::size_t most = std::max<unsigned long>(sizes_.cbMaximumMessage, 1);
        while (!plain.empty()) {
            // With a limit of 16384, a text of 40000 bytes goes out as records of 16384, 16384 and
            // 7232. An empty text produces no record at all.
            const std::size_t n = std::min(plain.size(), most);
            // Header, data and trailer lie in one block because EncryptMessage works in place: it
            // overwrites the text and fills the room around it.
            std::string record(sizes_.cbHeader + n + sizes_.cbTrailer, '\0');
            std::memcpy(record.data() + sizes_.cbHeader, plain.data(), n);
            SecBuffer b[4] = {};
            b[0] = {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()};
            b[1] = {static_cast<unsigned long>(n), SECBUFFER_DATA, record.data() + sizes_.cbHeader};
            b[2] = {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER,
                    record.data() + sizes_.cbHeader + n};
            b[3] = {0, SECBUFFER_EMPTY, nullptr};
            SecBufferDesc desc{SECBUFFER_VERSION, 4, b};
            if (EncryptMessage(&context_, 0, &desc, 0) != SEC_E_OK) {
                Fail();
                return false;
            }
            // The header and data stay in place; the trailer may be shorter than reserved.
            record.resize(b[0].cbBuffer + b[1].cbBuffer + b[2].cbBuffer);
            out_ += record;
            plain.remove_prefix(n);
        }
        return true;
    }

    Result Decrypt(std::string& plain) override {
        if (state_ == State::Handshake && haveContext_ && established_) {
            // The rest of a message after the handshake (see SEC_I_RENEGOTIATE below).
            while (state_ == State::Handshake && Step()) {
            }
        }
        while (state_ == State::Open && !in_.empty()) {
            // DecryptMessage needs four buffers: it takes the ciphertext in the first and rewrites
            // all four to describe header, text, trailer and unused rest.
            SecBuffer b[4] = {};
            b[0].BufferType = SECBUFFER_DATA;
            b[0].pvBuffer = in_.data();
            b[0].cbBuffer = static_cast<unsigned long>(in_.size());
            for (int i = 1; i < 4; ++i)
                b[i].BufferType = SECBUFFER_EMPTY;
            SecBufferDesc desc{SECBUFFER_VERSION, 4, b};
            const SECURITY_STATUS status = DecryptMessage(&context_, &desc, 0, nullptr);
            // The record is not complete yet: in_ stays whole, and the result is Ok, perhaps with
            // no new text.
            if (status == SEC_E_INCOMPLETE_MESSAGE)
                break;
            // The two SEC_I codes are not errors, and their buffers are handled like those of
            // SEC_E_OK first, since unused bytes may follow the record.
            if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE &&
                status != SEC_I_CONTEXT_EXPIRED) {
                Fail();
                break;
            }
            std::size_t extra = 0;
            for (const SecBuffer& x : b) {
                // The text was decrypted inside in_ itself, so it has to be copied out before the
                // erase below moves the bytes.
                if (x.BufferType == SECBUFFER_DATA && x.pvBuffer && x.cbBuffer > 0)
                    plain.append(static_cast<const char*>(x.pvBuffer), x.cbBuffer);
                else if (x.BufferType == SECBUFFER_EXTRA && x.cbBuffer <= in_.size())
                    extra = x.cbBuffer;
            }
            // The unused bytes are the last ones of in_: with 100 bytes held and 30 unused, the
            // first 70 go. Without a rest everything goes.
            in_.erase(0, in_.size() - extra);
            if (status == SEC_I_CONTEXT_EXPIRED) {
                state_ = State::Closed; // the server's close_notify
                in_.clear();
                break;
            }
            if (status == SEC_I_RENEGOTIATE) {
                // TLS 1.3 messages after the handshake (new session tickets): the handshake
                // call takes them from what is left, then the data goes on.
                state_ = State::Handshake;
                // Step sets the state back to Open through Established when the message is
                // complete, and the outer loop then goes on with the data behind it.
                while (state_ == State::Handshake && Step()) {
                }
                if (state_ == State::Handshake)
                    return Result::Ok; // more of it to come (Handshake again on input)
            }
        }
        switch (state_) {
        case State::Open:
            return Result::Ok;
        case State::Closed:
            return Result::Closed;
        case State::Handshake:
            return Result::Ok;
        default:
            return Result::Failed;
        }
    }

private:
    enum class State { Handshake, Open, Closed, Failed };

    // ISC_REQ_ALLOCATE_MEMORY lets Schannel allocate the output tokens, which is why Step has to
    // free them.
    static constexpr DWORD Requests = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                      ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY |
                                      ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;

    // Leaves out_ alone, so that an alert already written there can still reach the server.
    // problem_ stays as well, for Verification.
    void Fail() {
        state_ = State::Failed;
        in_.clear();
    }

    // One call of the handshake with what the input holds. True when it should be called
    // again at once (records are left over).
    bool Step() {
        SecBuffer inBuffers[2] = {};
        inBuffers[0].BufferType = SECBUFFER_TOKEN;
        inBuffers[0].pvBuffer = in_.data();
        inBuffers[0].cbBuffer = static_cast<unsigned long>(in_.size());
        // Schannel turns this empty buffer into SECBUFFER_EXTRA when bytes are left over; its size
        // tells how many at the end of in_ were not used.
        inBuffers[1].BufferType = SECBUFFER_EMPTY;
        SecBufferDesc inDesc{SECBUFFER_VERSION, 2, inBuffers};
        SecBuffer outBuffers[2] = {};
        outBuffers[0].BufferType = SECBUFFER_TOKEN;
        outBuffers[1].BufferType = SECBUFFER_ALERT;
        SecBufferDesc outDesc{SECBUFFER_VERSION, 2, outBuffers};
        unsigned long attributes = 0;
        // The first call has neither context nor input and receives the new context in context_;
        // later calls pass that context in and give the input.
        const bool first = !haveContext_;
        const SECURITY_STATUS status = InitializeSecurityContextW(
            &cred_->handle, first ? nullptr : &context_, target_.empty() ? nullptr : target_.data(),
            Requests, 0, 0, first ? nullptr : &inDesc, 0, first ? &context_ : nullptr, &outDesc,
            &attributes, nullptr);
        if (first && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED))
            haveContext_ = true;
        // Collected before the status is looked at, because a failed call can also leave an alert
        // to be sent.
        for (SecBuffer& b : outBuffers) {
            if (b.pvBuffer) {
                if (b.cbBuffer > 0)
                    out_.append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
                FreeContextBuffer(b.pvBuffer);
            }
        }
        // Returns before the input is trimmed: the same bytes are needed again together with those
        // still to come.
        if (status == SEC_E_INCOMPLETE_MESSAGE)
            return false;
        // What the call did not use stays for the next one.
        if (!first && inBuffers[1].BufferType == SECBUFFER_EXTRA && inBuffers[1].cbBuffer > 0 &&
            inBuffers[1].cbBuffer <= in_.size())
            in_.erase(0, in_.size() - inBuffers[1].cbBuffer);
        else if (!first)
            in_.clear();
        switch (status) {
        case SEC_I_CONTINUE_NEEDED:
        case SEC_I_INCOMPLETE_CREDENTIALS: // a client certificate is asked for: none is given
            return !in_.empty();
        case SEC_E_OK:
            // Decides between Open and Failed. The bytes that followed the last handshake record
            // are still in in_ for Decrypt.
            Established();
            return false;
        default:
            Fail();
            return false;
        }
    }

    // Runs when Schannel reports the handshake as complete, also after a later message during
    // Decrypt, and opens the connection only if the protocol, the record sizes and the certificate
    // all pass.
    void Established() {
        SecPkgContext_ConnectionInfo info{};
        if (QueryContextAttributesW(&context_, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK ||
            !(info.dwProtocol & ModernProtocols) ||
            QueryContextAttributesW(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_) != SEC_E_OK) {
            Fail();
            return;
        }
        SecPkgContext_SessionInfo session{};
        resumed_ =
            QueryContextAttributesW(&context_, SECPKG_ATTR_SESSION_INFO, &session) == SEC_E_OK &&
            (session.dwFlags & SSL_SESSION_RECONNECT);
        // Checked on every handshake, a resumed one too (Schannel keeps the certificate).
        const CERT_CONTEXT* cert = nullptr;
        if (QueryContextAttributesW(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert) !=
                SEC_E_OK ||
            !cert) {
            // Without a certificate there is nothing to check, so this counts as a problem and the
            // connection fails below.
            problem_ = CertificateProblem::Other;
        } else {
            problem_ = CheckServerCertificate(cert, host_, testRoots_);
            CertFreeCertificateContext(cert);
        }
        // The handshake is complete for Schannel at this point, but no data can pass: Encrypt and
        // Decrypt work only in the state Open.
        if (problem_ != CertificateProblem::None) {
            Fail();
            return;
        }
        state_ = State::Open;
        established_ = true;
    }

    // Shared with the context's cache, so the credentials stay alive for this connection even when
    // their key is forgotten.
    std::shared_ptr<Credentials> cred_;
    std::string host_;
    std::wstring target_; // the name for SNI; empty for an address literal
    HCERTSTORE testRoots_;
    CtxtHandle context_{};
    bool haveContext_ = false;
    bool sawRecord_ = false;
    bool resumed_ = false;
    // Tells Decrypt that the state Handshake means an unfinished later message and not the first
    // handshake, which belongs to Handshake().
    bool established_ = false; // the handshake was done once
    State state_ = State::Handshake;
    CertificateProblem problem_ = CertificateProblem::None;
    // Filled in by Established; Encrypt relies on it for the room around each record.
    SecPkgContext_StreamSizes sizes_{};
    std::string in_;  // ciphertext not yet used
    std::string out_; // bytes for the network
};

class Context : public TlsContext {
public:
    ~Context() override {
        if (testRoots_)
            CertCloseStore(testRoots_, 0);
    }

    // Connections with the same key get the same credentials and so can resume each other's
    // sessions. Credentials that could not be acquired are not kept as final: the next call for
    // their key tries again.
    std::unique_ptr<TlsEngine> CreateClient(const std::string& serverName,
                                            const std::string& sessionKey) override {
        auto known = sessions_.find(sessionKey);
        if (known == sessions_.end() || !known->second->ok) {
            // At the bound the whole cache goes, not just one entry: with 64 keys held, the 65th
            // empties it first. This costs new full handshakes but leaves running connections
            // intact.
            if (sessions_.size() >= MaxSessions)
                sessions_.clear();
            known = sessions_.insert_or_assign(sessionKey, std::make_shared<Credentials>()).first;
        }
        const std::shared_ptr<Credentials> cred = known->second;
        return std::make_unique<SchannelEngine>(cred, serverName, testRoots_);
    }

    // The next connection with this key gets new credentials and therefore a full handshake. An
    // unknown key does nothing.
    void ForgetSession(const std::string& sessionKey) override { sessions_.erase(sessionKey); }

    void SetTestCaCertificates(const std::string& pem) override {
        // Sessions made under the earlier authorities must not be resumed under the new ones.
        sessions_.clear();
        if (testRoots_)
            CertCloseStore(testRoots_, 0);
        testRoots_ = nullptr;
        // testRoots_ stays null, which makes CheckServerCertificate use the system's store and its
        // policy again.
        if (pem.empty())
            return;
        testRoots_ = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
        static constexpr std::string_view End = "-----END CERTIFICATE-----";
        for (std::size_t at = 0;
             (at = pem.find("-----BEGIN CERTIFICATE-----", at)) != std::string::npos;) {
            const std::size_t end = pem.find(End, at);
            // A block without its end line is cut off, so neither it nor anything after it is
            // taken.
            if (end == std::string::npos)
                break;
            const std::string one = pem.substr(at, end + End.size() - at);
            // Moved on before decoding, so that a block that can't be decoded is skipped and not
            // found again forever.
            at = end + End.size();
            DWORD size = 0;
            // The first call only asks for the size, the second fills the buffer; size then holds
            // the length really written.
            if (!CryptStringToBinaryA(one.c_str(), static_cast<DWORD>(one.size()),
                                      CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
                continue;
            std::vector<BYTE> der(size);
            if (CryptStringToBinaryA(one.c_str(), static_cast<DWORD>(one.size()),
                                     CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                                     nullptr))
                CertAddEncodedCertificateToStore(testRoots_, X509_ASN_ENCODING, der.data(), size,
                                                 CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
        }
    }

private:
    std::map<std::string, std::shared_ptr<Credentials>> sessions_;
    HCERTSTORE testRoots_ = nullptr;
};

} // namespace

// Gives the process's one TLS context, or null where Schannel grants no credentials at all. That
// is tried once, with a set released right away, and the answer holds until the process ends.
TlsContext* SchannelContext() {
    static const bool available = Credentials().ok;
    static Context context;
    return available ? &context : nullptr;
}
