// SPDX-License-Identifier: GPL-3.0-or-later
// The POP3 client of the Win32 program under Wine, over Winsock and Schannel, against servers on
// loopback (tests/support/netns-run.sh): the scripted server for every kind of failure (the
// table the Linux client's tests share), a real Dovecot, plain and over TLS, TLS listeners with
// certificates that must be refused before the password goes out, and the bounds of the lookup
// and of the connection.
// Winsock before the rest of Windows.
#include <winsock2.h>

#include "platform/core/Exception.h"
#include "platform/core/Network.h"
#include "platform/win/Pop3Client.h"
#include "tests/support/Pop3FailureCases.h"
#include "tests/support/Win32Windows.h"
#include "tests/support/WinNetTest.h"
#include "tests/support/WinScriptedPop3Server.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using winnet::Env;
using Clock = std::chrono::steady_clock;

struct Outcome {
    int calls = 0;
    bool ok = false;
    std::string error;
    std::string reason;
    Pop3Failure kind = Pop3Failure::Other;
    long long ms = 0;
};

Outcome ConnectOnce(Pop3Client& client, bool disconnect = true) {
    Outcome o;
    const Clock::time_point start = Clock::now();
    client.Connect([&o, start](std::exception_ptr e) {
        ++o.calls;
        o.ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        o.ok = !e;
        if (!e)
            return;
        try {
            std::rethrow_exception(e);
        } catch (const EPop3Error& error) {
            o.error = error.Message();
            o.reason = error.Reason();
            o.kind = error.Kind();
        } catch (const std::exception& error) {
            o.error = error.what();
        }
    });
    EXPECT_EQ(o.calls, 0); // never from inside Connect
    if (!win32test::PumpUntil([&] { return o.calls > 0; }, 20000))
        o.error = "no answer";
    if (o.ok && disconnect) {
        bool closed = false;
        client.Disconnect([&](std::exception_ptr) { closed = true; });
        EXPECT_TRUE(win32test::PumpUntil([&] { return closed; }, 20000));
    }
    return o;
}

// A loopback port nobody listens on: bound once, then given back.
int ClosedPort() {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    closesocket(s);
    return ntohs(a.sin_port);
}

// A loopback listener whose accept queue is full: a further connection attempt gets no
// answer to its SYN and stays pending.
class SilentListener {
public:
    SilentListener() {
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof a;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listener_, 0) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return;
        filler_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~SilentListener() {
        closesocket(filler_);
        closesocket(listener_);
    }
    int Port() const { return port_; }

private:
    SOCKET listener_ = INVALID_SOCKET, filler_ = INVALID_SOCKET;
    int port_ = 0;
};

class Win32Pop3ClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SystemNetwork(); // Winsock is started
        ASSERT_FALSE(Env("KUVERTIX_CERTS").empty()) << "run through netns-run.sh";
        ASSERT_TRUE(winnet::TrustAuthority(winnet::Cert("ca.pem")));
    }
    static void TearDownTestSuite() { winnet::ForgetAuthority(winnet::Cert("ca.pem")); }

    Pop3Client client;
    void SetUp() override {
        client.UserID = "anna";
        client.Password = "geheim";
    }
};

TEST_F(Win32Pop3ClientTest, CountsAndQuits) {
    WinScriptedPop3Server server({{ScriptLine::Say, "+OK POP3 ready"},
                                  {ScriptLine::Say, "+OK"},
                                  {ScriptLine::Say, "+OK"},
                                  {ScriptLine::Say, "+OK 3 1200"},
                                  {ScriptLine::Say, "+OK bye"}});
    client.Host = "127.0.0.1";
    client.Port = static_cast<std::uint16_t>(server.Port());
    const Outcome o = ConnectOnce(client);
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.calls, 1);
    EXPECT_EQ(client.MessageCount(), 3);
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(server.Lines(),
              (std::vector<std::string>{"USER anna", "PASS geheim", "STAT", "QUIT"}));
}

// Every kind of failure comes out as on Linux: the kind, its short reason, and what was sent.
TEST_F(Win32Pop3ClientTest, FailureKinds) {
    using S = Pop3FailureCase::Server;
    for (const Pop3FailureCase& c : Pop3FailureCases()) {
        SCOPED_TRACE(c.name);
        WinScriptedPop3Server server(c.script);
        const std::string port = std::to_string(server.Port());
        client.Password = c.password;
        client.TimeOut = c.timeOut;
        client.Port = static_cast<std::uint16_t>(server.Port());
        switch (c.server) {
        case S::Scripted:
            client.Host = "127.0.0.1";
            break;
        case S::ScriptedTls:
            client.Host = "pop3s://127.0.0.1:" + port;
            break;
        case S::Refused:
            client.Host = "127.0.0.1";
            client.Port = static_cast<std::uint16_t>(ClosedPort());
            break;
        case S::UnknownHost:
            client.Host = "no-such-host.invalid";
            break;
        case S::Unreachable:
            client.Host = "192.0.2.1"; // no route in the test's namespace
            break;
        case S::BadCertificate:
            client.Host = "pop3s://localhost:" + Env("KUVERTIX_TLS_PORT_OTHER");
            break;
        }
        const Outcome o = ConnectOnce(client);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.calls, 1);
        EXPECT_EQ(o.kind, c.kind) << o.error;
        EXPECT_EQ(o.reason, c.reason) << o.error;
        if (!c.sent.empty()) {
            EXPECT_EQ(server.Lines(), c.sent);
        }
        if (c.kind != Pop3Failure::Pass && c.kind != Pop3Failure::Stat) {
            EXPECT_EQ(server.Received().find("PASS"), std::string::npos);
        }
        EXPECT_FALSE(client.Connected());
        EXPECT_FALSE(client.Busy());
    }
}

TEST_F(Win32Pop3ClientTest, Dovecot) {
    const std::string port = Env("KUVERTIX_DOVECOT_PORT");
    if (port.empty())
        GTEST_SKIP() << "dovecot is not installed";
    client.Host = "127.0.0.1";
    client.Port = static_cast<std::uint16_t>(std::stoi(port));
    struct Case {
        const char* user;
        const char* password;
        bool ok;
        int count;
    } const cases[] = {
        {"anna", "Sesam", true, 4}, {"bert", "pw", true, 0}, {"anna", "x", false, 0}};
    for (const Case& c : cases) {
        client.UserID = c.user;
        client.Password = c.password;
        const Outcome o = ConnectOnce(client);
        EXPECT_EQ(o.ok, c.ok) << c.user << ": " << o.error;
        if (c.ok) {
            EXPECT_EQ(client.MessageCount(), c.count) << c.user;
        } else {
            EXPECT_EQ(o.kind, Pop3Failure::Pass) << o.error;
        }
    }
}

TEST_F(Win32Pop3ClientTest, DovecotOverTls) {
    const std::string port = Env("KUVERTIX_DOVECOT_TLS_PORT");
    if (port.empty())
        GTEST_SKIP() << "dovecot is not installed";
    client.UserID = "anna";
    client.Password = "Sesam";
    // By name and by address; the second time round a kept session may be resumed.
    for (int round = 0; round < 2; ++round) {
        for (const std::string host : {"localhost", "127.0.0.1"}) {
            client.Host = "pop3s://" + host + ":" + port;
            const Outcome o = ConnectOnce(client);
            EXPECT_TRUE(o.ok) << host << ": " << o.error;
            EXPECT_EQ(client.MessageCount(), 4) << host;
        }
    }
    // The TLS port without the scheme is plain POP3 and fails.
    client.Host = "127.0.0.1";
    client.Port = static_cast<std::uint16_t>(std::stoi(port));
    client.TimeOut = 1000;
    EXPECT_FALSE(ConnectOnce(client).ok);
}

// A refused certificate ends the connection before the user name or password goes out.
TEST_F(Win32Pop3ClientTest, RefusedCertificates) {
    struct Case {
        const char* listener;
        const char* host;
        const char* error;
    } const cases[] = {
        {"expired", "localhost", "Zertifikat des Servers localhost abgelaufen"},
        {"future", "localhost", "Zertifikat des Servers localhost noch nicht gültig"},
        {"self", "localhost",
         "Zertifikat des Servers localhost nicht von einer vertrauenswürdigen Stelle ausgestellt"},
        {"rogue", "127.0.0.1",
         "Zertifikat des Servers 127.0.0.1 nicht von einer vertrauenswürdigen Stelle ausgestellt"},
        {"other", "localhost",
         "Zertifikat des Servers localhost ausgestellt für einen anderen Namen"},
        {"other", "127.0.0.1",
         "Zertifikat des Servers 127.0.0.1 ausgestellt für einen anderen Namen"},
    };
    client.Password = "Sesam";
    for (const Case& c : cases) {
        std::string name = c.listener;
        for (char& ch : name)
            ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        client.Host =
            std::string("pop3s://") + c.host + ":" + Env(("KUVERTIX_TLS_PORT_" + name).c_str());
        const Outcome o = ConnectOnce(client);
        EXPECT_FALSE(o.ok) << c.listener;
        EXPECT_EQ(o.kind, Pop3Failure::Certificate) << c.listener;
        EXPECT_EQ(o.error, c.error) << c.listener;
        EXPECT_EQ(winnet::ReadUnixFile(Env("KUVERTIX_TLS_LOG") + "/" + c.listener + ".log"), "")
            << c.listener;
    }
    // The same listener program with a good certificate is served, and sees the password.
    client.Host = "pop3s://localhost:" + Env("KUVERTIX_TLS_PORT_LOCALHOST");
    const Outcome good = ConnectOnce(client);
    EXPECT_TRUE(good.ok) << good.error;
    EXPECT_NE(
        winnet::ReadUnixFile(Env("KUVERTIX_TLS_LOG") + "/localhost.log").find("PASS Sesam\r\n"),
        std::string::npos);
}

// Each wait lasts its bound, never less; an answer that comes after the bound reaches nobody.
TEST_F(Win32Pop3ClientTest, Bounds) {
    client.TimeOut = 500;
    client.Host = "silent.test"; // the name server never answers it
    Outcome o = ConnectOnce(client);
    EXPECT_EQ(o.kind, Pop3Failure::TimedOut) << o.error;
    EXPECT_EQ(o.error, "Zeitüberschreitung bei der Namensauflösung von silent.test");
    EXPECT_GE(o.ms, 500);
    EXPECT_LT(o.ms, 2500);

    // The resolver gives up on silent.test about a second after it was asked; meanwhile the
    // next connection runs, and the late answer must not reach it.
    WinScriptedPop3Server server({{ScriptLine::Say, "+OK"},
                                  {ScriptLine::Say, "+OK"},
                                  {ScriptLine::Say, "+OK"},
                                  {ScriptLine::Say, "+OK 2 20"},
                                  {ScriptLine::Say, "+OK"}});
    client.Host = "127.0.0.1";
    client.Port = static_cast<std::uint16_t>(server.Port());
    o = ConnectOnce(client, false);
    EXPECT_TRUE(o.ok) << o.error;
    win32test::PumpUntil([] { return false; }, 1500); // past the resolver's own give-up
    EXPECT_EQ(o.calls, 1);
    EXPECT_TRUE(client.Connected());
    bool closed = false;
    client.Disconnect([&](std::exception_ptr) { closed = true; });
    EXPECT_TRUE(win32test::PumpUntil([&] { return closed; }, 5000));

    // A listener that takes the connection and never answers the handshake.
    WinScriptedPop3Server quiet({{ScriptLine::Quiet, ""}});
    client.Host = "pop3s://127.0.0.1:" + std::to_string(quiet.Port());
    client.TimeOut = 600;
    o = ConnectOnce(client);
    EXPECT_EQ(o.kind, Pop3Failure::TimedOut) << o.error;
    EXPECT_EQ(o.error, "Zeitüberschreitung beim TLS-Verbindungsaufbau zu 127.0.0.1");
    EXPECT_GE(o.ms, 600);
    EXPECT_LT(o.ms, 2600);
    EXPECT_FALSE(quiet.Received().empty()); // the client's hello, nothing else
    EXPECT_EQ(quiet.Received().find("PASS"), std::string::npos);

    SilentListener silent;
    ASSERT_NE(silent.Port(), 0);
    client.Host = "127.0.0.1";
    client.Port = static_cast<std::uint16_t>(silent.Port());
    client.TimeOut = 400;
    o = ConnectOnce(client);
    EXPECT_EQ(o.kind, Pop3Failure::TimedOut) << o.error;
    EXPECT_EQ(o.error, "Zeitüberschreitung beim Verbindungsaufbau zu 127.0.0.1");
    EXPECT_GE(o.ms, 400);
    EXPECT_LT(o.ms, 2400);
}

} // namespace
