// SPDX-License-Identifier: GPL-3.0-or-later
// The probe's client socket of the Win32 program under Wine, in a network namespace of its own
// (tests/support/netns-run.sh): its events and errors with Windows Sockets numbers, the
// lookup's errors in the application's error box, the bounds of a lookup the name server never
// answers and of a connection nobody answers, and no late report from an abandoned attempt.
// Winsock before the rest of Windows.
#include <winsock2.h>

#include "platform/core/Exception.h"
#include "platform/win/Application.h"
#include "platform/win/ClientSocket.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/Win32Windows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

namespace {

using win32test::PumpUntil;
using Clock = std::chrono::steady_clock;

// A loopback listener, or (backlog full) one whose further connection attempts get no answer.
class Listener {
public:
    explicit Listener(bool silent = false) {
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof a;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listener_, silent ? 0 : 8) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return;
        port_ = ntohs(a.sin_port);
        if (silent) {
            filler_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            if (connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
                port_ = 0;
        }
    }
    ~Listener() {
        if (filler_ != INVALID_SOCKET)
            closesocket(filler_);
        closesocket(listener_);
    }
    void Close() {
        closesocket(listener_);
        listener_ = INVALID_SOCKET;
    }
    std::string Port() const { return std::to_string(port_); }

private:
    SOCKET listener_ = INVALID_SOCKET, filler_ = INVALID_SOCKET;
    int port_ = 0;
};

struct Outcomes {
    int connects = 0;
    bool activeInConnect = false;
    std::vector<std::pair<ErrorEvent, int>> errors;

    void Attach(ClientSocket& socket, bool silence) {
        socket.OnConnect = [this](ClientSocket& s) {
            ++connects;
            activeInConnect = s.Active();
        };
        socket.OnError = [this, silence](ClientSocket&, ErrorEvent event, int& code) {
            errors.emplace_back(event, code);
            if (silence)
                code = 0;
        };
    }
};

const std::regex
    LookupErrorPattern("^Windows-Socket-Fehler: .+ \\((\\d+)\\), auf API 'ASync Lookup'$");

int LookupNumber(const std::string& text) {
    std::smatch m;
    return std::regex_match(text, m, LookupErrorPattern) ? std::stoi(m[1]) : -1;
}

class Win32ClientSocketTest : public ::testing::Test {
protected:
    void SetUp() override { app.SetTitle("Kuvertix"); }
    Application app;
    BoxRecorder boxes;
};

TEST_F(Win32ClientSocketTest, Connects) {
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        Listener server;
        ClientSocket socket;
        Outcomes seen;
        seen.Attach(socket, true);
        socket.SetHost(host);
        socket.SetService(server.Port());
        socket.Open();
        EXPECT_TRUE(socket.Trying());
        EXPECT_EQ(seen.connects, 0); // never from inside Open
        ASSERT_TRUE(PumpUntil([&] { return seen.connects == 1; }, 10000));
        EXPECT_TRUE(seen.activeInConnect);
        EXPECT_TRUE(seen.errors.empty());
        socket.SetHost(host == "localhost" ? "LOCALHOST" : host); // the same host in other case
        try {
            socket.SetHost("example.org");
            ADD_FAILURE() << "changing the host while active must fail";
        } catch (const ESocketError& e) {
            EXPECT_EQ(e.Message(),
                      "Der Wert kann nicht geändert werden, während der Socket aktiv ist");
        }
        socket.Close();
        EXPECT_FALSE(socket.Active());
        EXPECT_FALSE(socket.Trying());
        socket.SetHost("example.org"); // free again once closed
    }
    EXPECT_TRUE(boxes.Errors().empty());
}

TEST_F(Win32ClientSocketTest, Refused) {
    for (const bool silence : {true, false}) {
        SCOPED_TRACE(silence);
        boxes.Clear();
        Listener closed;
        const std::string port = closed.Port();
        closed.Close();
        ClientSocket socket;
        Outcomes seen;
        seen.Attach(socket, silence);
        socket.SetHost("127.0.0.1");
        socket.SetService(port);
        socket.Open();
        ASSERT_TRUE(PumpUntil([&] { return !seen.errors.empty(); }, 10000));
        EXPECT_EQ(seen.errors[0].first, ErrorEvent::Connect);
        EXPECT_EQ(seen.errors[0].second, 10061);
        EXPECT_EQ(seen.connects, 0);
        EXPECT_FALSE(socket.Trying());
        if (silence) {
            EXPECT_TRUE(boxes.Errors().empty());
        } else {
            ASSERT_EQ(boxes.Errors().size(), 1u);
            const std::string text = boxes.Errors()[0];
            EXPECT_TRUE(text.starts_with("Windows-Socket-Fehler: ") &&
                        text.ends_with(" (10061), auf API 'ASync Connect'"))
                << text;
        }
        // The next open starts afresh.
        Listener server;
        socket.SetService(server.Port());
        socket.Open();
        EXPECT_TRUE(PumpUntil([&] { return seen.connects == 1; }, 10000));
        EXPECT_EQ(seen.errors.size(), 1u);
    }
}

// No event: the socket's own error goes to the error box, with the name service's number.
TEST_F(Win32ClientSocketTest, LookupFails) {
    struct Case {
        const char* host;
        const char* service;
        int number;
        int bound;
    } const cases[] = {
        {"kuvertix-probe.invalid", "80", 11001, 8000}, // the name server knows no such name
        {"127.0.0.1", "kuvertix-no-such-service", 11004, 8000},
        {"silent.test", "80", 11002, 400}, // no answer: the bound ends it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        boxes.Clear();
        ClientSocket socket;
        Outcomes seen;
        seen.Attach(socket, true);
        socket.SetConnectTimeout(c.bound);
        socket.SetHost(c.host);
        socket.SetService(c.service);
        const Clock::time_point start = Clock::now();
        socket.Open();
        EXPECT_TRUE(boxes.Errors().empty());
        ASSERT_TRUE(PumpUntil([&] { return !boxes.Errors().empty(); }, 15000));
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_EQ(LookupNumber(boxes.Errors()[0]), c.number) << boxes.Errors()[0];
        EXPECT_TRUE(seen.errors.empty());
        EXPECT_EQ(seen.connects, 0);
        EXPECT_FALSE(socket.Trying());
        if (c.number == 11002) {
            EXPECT_GE(ms, c.bound); // never early
            EXPECT_EQ(boxes.Errors()[0],
                      "Windows-Socket-Fehler: Der Namensdienst hat nicht rechtzeitig geantwortet "
                      "(11002), auf API 'ASync Lookup'");
        }
    }
}

// "http" comes from the services database: the attempt reaches the connection stage.
TEST_F(Win32ClientSocketTest, ServiceByName) {
    ClientSocket socket;
    Outcomes seen;
    seen.Attach(socket, true);
    socket.SetHost("127.0.0.1");
    socket.SetService("http");
    socket.Open();
    ASSERT_TRUE(PumpUntil([&] { return seen.connects + seen.errors.size() == 1; }, 10000));
    if (!seen.errors.empty()) {
        EXPECT_EQ(seen.errors[0].second, 10061); // nobody on port 80 in the namespace
    }
    EXPECT_TRUE(boxes.Errors().empty());
}

TEST_F(Win32ClientSocketTest, ConnectionIsBounded) {
    Listener silent(true);
    ASSERT_NE(silent.Port(), "0");
    ClientSocket socket;
    Outcomes seen;
    seen.Attach(socket, true);
    socket.SetConnectTimeout(300);
    socket.SetHost("127.0.0.1");
    socket.SetService(silent.Port());
    const Clock::time_point start = Clock::now();
    socket.Open();
    ASSERT_TRUE(PumpUntil([&] { return !seen.errors.empty(); }, 10000));
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(),
              300); // never early
    EXPECT_EQ(seen.errors[0].first, ErrorEvent::Connect);
    EXPECT_EQ(seen.errors[0].second, 10060);
    EXPECT_FALSE(socket.Trying());
}

// An attempt still under way at the next open, or closed, is dropped without a report.
TEST_F(Win32ClientSocketTest, AbandonedAttemptsStaySilent) {
    Listener silent(true);
    Listener server;
    ClientSocket socket;
    Outcomes seen;
    seen.Attach(socket, true);
    socket.SetConnectTimeout(400);
    socket.SetHost("127.0.0.1");
    socket.SetService(silent.Port());
    socket.Open();
    EXPECT_TRUE(socket.Trying());
    socket.SetService(server.Port());
    socket.Open();
    ASSERT_TRUE(PumpUntil([&] { return seen.connects == 1; }, 10000));
    socket.Close();
    PumpUntil([] { return false; }, 800); // past the first attempt's bound
    EXPECT_TRUE(seen.errors.empty());
    EXPECT_EQ(seen.connects, 1);

    // A lookup the name server never answers, closed: its late end reports nothing.
    socket.SetHost("silent.test");
    socket.Open();
    socket.Close();
    socket.SetHost("localhost");
    socket.SetService(silent.Port());
    socket.Open();
    socket.Close();
    {
        ClientSocket gone; // destroyed while its lookup runs
        gone.SetHost("silent.test");
        gone.SetService("80");
        gone.Open();
    }
    PumpUntil([] { return false; }, 1500); // past the resolver's own give-up
    EXPECT_EQ(seen.connects, 1);
    EXPECT_TRUE(seen.errors.empty());
    EXPECT_TRUE(boxes.Errors().empty());
}

} // namespace
