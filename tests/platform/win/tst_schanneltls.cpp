// SPDX-License-Identifier: GPL-3.0-or-later
// TLS through Schannel under Wine: the certificate check on certificates made at test time
// (a throw-away authority in the user's "Root" store), then whole handshakes with Linux-side
// listeners on loopback (tests/support/netns-run.sh) driven by a plain blocking socket.
#include "platform/win/SchannelTls.h"
#include "tests/support/WinNetTest.h"

#include <gtest/gtest.h>
#include <ws2tcpip.h>
#define SECURITY_WIN32
#include <security.h>

#include <schannel.h>

#include <memory>

namespace {

using winnet::Cert;
using winnet::Env;

// Checks certificate verdicts first on their own, through Check, and then in live handshakes,
// through Conversation. The suite starts Winsock and trusts the test authority before the first
// test, and takes that trust away again after the last. A Conversation moves bytes between its
// socket and its TlsEngine: what arrives is put into the engine, and what the engine produces is
// flushed out after each step. Refused handshakes are judged from both ends, by the engine's state
// here and by the listeners' log files.
class SchannelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
        ASSERT_FALSE(Env("KUVERTIX_CERTS").empty()) << "run through netns-run.sh";
        ASSERT_TRUE(winnet::TrustAuthority(Cert("ca.pem")));
    }
    static void TearDownTestSuite() { winnet::ForgetAuthority(Cert("ca.pem")); }
};

// A certificate that can't be loaded gives Other, which no caller expects, so a missing file shows
// up as a failed comparison. With testRoots null the user's store decides.
CertificateProblem Check(const std::string& certName, const std::string& host,
                         void* testRoots = nullptr) {
    const CERT_CONTEXT* cert = winnet::CertFromPem(Cert(certName + ".pem"));
    if (!cert)
        return CertificateProblem::Other;
    const CertificateProblem p = CheckServerCertificate(cert, host, testRoots);
    CertFreeCertificateContext(cert);
    return p;
}

TEST_F(SchannelTest, CertificateCheck) {
    using P = CertificateProblem;
    // The rows fix the name rules: case and one trailing dot don't matter, addresses must match
    // exactly, and a wildcard stands for exactly one label, so pop.wild.example passes while
    // wild.example and a.pop.wild.example don't.
    struct Case {
        const char* cert;
        const char* host;
        P expected;
    } const cases[] = {
        {"localhost", "localhost", P::None},
        {"localhost", "LocalHost.", P::None},
        {"localhost", "127.0.0.1", P::None},
        {"localhost", "::1", P::None},
        {"localhost", "127.0.0.2", P::NameMismatch},
        {"localhost", "example.org", P::NameMismatch},
        {"other", "other.example", P::None},
        {"other", "localhost", P::NameMismatch},
        {"other", "x.other.example", P::NameMismatch},
        {"wild", "pop.wild.example", P::None},
        {"wild", "wild.example", P::NameMismatch},
        {"wild", "a.pop.wild.example", P::NameMismatch},
        {"expired", "localhost", P::Expired},
        {"future", "localhost", P::NotYetValid},
        {"self", "localhost", P::Untrusted},
        {"rogue", "localhost", P::Untrusted},
        {"rogue-ca", "localhost", P::Untrusted},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Check(c.cert, c.host), c.expected) << c.cert << " for " << c.host;
}

// Test authorities stand in for the user's store: theirs alone count.
TEST_F(SchannelTest, TestAuthoritiesReplaceTheStore) {
    HCERTSTORE roots = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    const CERT_CONTEXT* rogueCa = winnet::CertFromPem(Cert("rogue-ca.pem"));
    ASSERT_TRUE(roots && rogueCa);
    // The store keeps its own reference to the certificate, so rogueCa still has to be freed
    // below.
    ASSERT_TRUE(CertAddCertificateContextToStore(roots, rogueCa, CERT_STORE_ADD_NEW, nullptr));
    EXPECT_EQ(Check("rogue", "localhost", roots), CertificateProblem::None);
    EXPECT_EQ(Check("rogue", "other.example", roots), CertificateProblem::NameMismatch);
    // The same certificate and host pass against the user's store in CertificateCheck. Untrusted
    // here shows that the given roots replace that store and are not added to it.
    EXPECT_EQ(Check("localhost", "localhost", roots), CertificateProblem::Untrusted);
    EXPECT_EQ(Check("self", "localhost", roots), CertificateProblem::Untrusted);
    CertFreeCertificateContext(rogueCa);
    CertCloseStore(roots, 0);
}

// A blocking connection to a loopback port with a TLS client over it.
struct Conversation {
    // Stays or becomes INVALID_SOCKET when there is no connection; the tests look at it before
    // they start a handshake.
    SOCKET s = INVALID_SOCKET;
    std::unique_ptr<TlsEngine> tls;
    TlsEngine::Result state = TlsEngine::Result::WantInput;
    std::string plain;

    // The connection goes to loopback whatever the host says; host only names the server for TLS.
    // The second argument joins host and port, such as "localhost" and 995 with a line break
    // between, so listeners on one host get different strings.
    Conversation(int port, const std::string& host)
        : tls(SchannelContext()->CreateClient(host, host + "\n" + std::to_string(port))) {
        s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // Milliseconds. A silent server makes recv fail after ten seconds, which ends the loops
        // below instead of hanging the test.
        DWORD timeout = 10000;
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                   sizeof timeout);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<u_short>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            closesocket(s);
            s = INVALID_SOCKET;
        }
    }
    ~Conversation() {
        if (s != INVALID_SOCKET)
            closesocket(s);
    }
    void Flush() {
        const std::string bytes = tls->TakeOutput();
        if (!bytes.empty())
            send(s, bytes.data(), static_cast<int>(bytes.size()), 0);
    }
    bool Receive() {
        char buffer[4096];
        const int n = recv(s, buffer, sizeof buffer, 0);
        // Zero means the peer closed the connection, a negative value an error or the timeout;
        // both end the conversation.
        if (n <= 0)
            return false;
        tls->PutInput(buffer, static_cast<std::size_t>(n));
        return true;
    }
    // The handshake, then the greeting line.
    bool Handshake() {
        // The first step has no input and produces the client's opening message. It must be
        // flushed before Receive blocks, or both sides would wait for each other.
        state = tls->Handshake();
        Flush();
        while (state == TlsEngine::Result::WantInput && Receive()) {
            state = tls->Handshake();
            Flush();
        }
        // Pump overwrites state, so it runs only after Ok; a failed handshake leaves Failed in
        // state for the test to see.
        return state == TlsEngine::Result::Ok && Pump("\r\n");
    }
    // Reads until `until` has arrived in the plain text or the connection can't go on.
    bool Pump(const std::string& until) {
        for (;;) {
            // Decrypts before receiving, because the last handshake read may already have brought
            // the greeting along; waiting for more bytes first could run into the timeout.
            state = tls->Decrypt(plain);
            Flush();
            // The text is looked at before the state, so a reply that arrives together with the
            // end of the connection still counts.
            if (plain.find(until) != std::string::npos)
                return true;
            if (state != TlsEngine::Result::Ok || !Receive())
                return false;
        }
    }
    std::string Ask(const std::string& line) {
        // Without this the line end of the previous reply would satisfy Pump at once. The text is
        // returned even when the reply is incomplete, and the caller judges it.
        plain.clear();
        if (tls->Encrypt(line + "\r\n"))
            Flush();
        Pump("\r\n");
        return plain;
    }
};

TEST_F(SchannelTest, DovecotOverTls) {
    const int port = winnet::PortOf("KUVERTIX_DOVECOT_TLS_PORT");
    if (port == 0)
        GTEST_SKIP() << "dovecot is not installed";
    for (const char* host : {"localhost", "127.0.0.1"}) {
        Conversation c(port, host);
        ASSERT_NE(c.s, INVALID_SOCKET);
        ASSERT_TRUE(c.Handshake()) << host;
        EXPECT_EQ(c.tls->Verification(), CertificateProblem::None);
        EXPECT_TRUE(c.plain.starts_with("+OK")) << c.plain;
        EXPECT_TRUE(c.Ask("USER anna").starts_with("+OK"));
        EXPECT_TRUE(c.Ask("PASS Sesam").starts_with("+OK"));
        // The space after the 4 keeps a count such as 40 from matching.
        EXPECT_TRUE(c.Ask("STAT").starts_with("+OK 4 ")) << c.plain;
        EXPECT_TRUE(c.Ask("QUIT").starts_with("+OK"));
    }
}

TEST_F(SchannelTest, RefusedCertificatesSendNothing) {
    using P = CertificateProblem;
    struct Case {
        const char* listener;
        const char* host;
        P problem;
    } const cases[] = {
        {"EXPIRED", "localhost", P::Expired},    {"FUTURE", "localhost", P::NotYetValid},
        {"SELF", "localhost", P::Untrusted},     {"ROGUE", "127.0.0.1", P::Untrusted},
        {"OTHER", "localhost", P::NameMismatch}, {"OTHER", "127.0.0.1", P::NameMismatch},
    };
    for (const Case& c : cases) {
        const int port = winnet::PortOf(("KUVERTIX_TLS_PORT_" + std::string(c.listener)).c_str());
        ASSERT_NE(port, 0) << c.listener;
        Conversation conv(port, c.host);
        ASSERT_NE(conv.s, INVALID_SOCKET);
        EXPECT_FALSE(conv.Handshake()) << c.listener;
        EXPECT_EQ(conv.state, TlsEngine::Result::Failed) << c.listener;
        EXPECT_EQ(conv.tls->Verification(), c.problem) << c.listener;
        EXPECT_FALSE(conv.tls->Encrypt("PASS Sesam\r\n")); // nothing is let out
        // Would send anything the refused Encrypt had left behind, so that the listener's log
        // could show it.
        conv.Flush();
    }
    // The good listener takes the same steps: what it logged is what a client sent.
    Conversation good(winnet::PortOf("KUVERTIX_TLS_PORT_LOCALHOST"), "localhost");
    ASSERT_TRUE(good.Handshake());
    good.Ask("PASS Sesam");
    // A line longer than a record goes out in several and arrives whole.
    EXPECT_EQ(good.Ask("NOOP " + std::string(40000, 'x')), "+OK 1 1\r\n");
    // Proves that a listener logs what it receives; otherwise the empty logs below would prove
    // nothing.
    EXPECT_NE(winnet::ReadUnixFile(Env("KUVERTIX_TLS_LOG") + "/localhost.log").find("PASS"),
              std::string::npos);
    for (const char* name : {"expired", "future", "self", "rogue", "other"})
        EXPECT_EQ(winnet::ReadUnixFile(Env("KUVERTIX_TLS_LOG") + "/" + name + ".log"), "") << name;
}

TEST_F(SchannelTest, PlainServerFailsTheHandshake) {
    Conversation c(winnet::PortOf("KUVERTIX_TLS_PORT_PLAIN"), "localhost");
    ASSERT_NE(c.s, INVALID_SOCKET);
    EXPECT_FALSE(c.Handshake());
    EXPECT_EQ(c.state, TlsEngine::Result::Failed);
    // None alone therefore doesn't mean success: the state has to be looked at as well.
    EXPECT_EQ(c.tls->Verification(), CertificateProblem::None); // not the certificate
}

} // namespace
