// SPDX-License-Identifier: GPL-3.0-or-later
// Drives the POP3 exchange with arbitrary server bytes, cut into chunks at arbitrary places,
// beside a model of the exchange written from the protocol: USER only after a positive
// greeting, PASS only after a positive USER reply, STAT after PASS, one command per reply,
// nothing after a failure but QUIT, every line ending in CR LF, the password only inside
// "PASS <pw>\r\n" and never in an error, and the count equal to the model's own reading of
// the STAT line. Every output of the exchange must equal the model's.
#include "fuzz/FuzzSupport.h"
#include "platform/core/Pop3Exchange.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view TestUser = "anna";

bool Blank(char c) {
    return c == ' ' || c == '\t';
}

// The blank-separated words of a reply line.
std::string_view Word(std::string_view line, int n) {
    std::size_t i = 0;
    for (;;) {
        while (i < line.size() && Blank(line[i]))
            ++i;
        std::size_t end = i;
        while (end < line.size() && !Blank(line[end]))
            ++end;
        if (i == end || n-- == 0)
            return line.substr(i, end - i);
        i = end;
    }
}

bool Positive(std::string_view line) {
    return Word(line, 0).find("+OK") != std::string_view::npos;
}

// The message count of a STAT reply: its second word as a decimal number within 32 bits
// (one '+' allowed); anything else, a negative number included, counts 0.
std::int32_t Count(std::string_view line) {
    std::string_view w = Word(line, 1);
    if (!w.empty() && w[0] == '+')
        w.remove_prefix(1);
    if (w.empty())
        return 0;
    long long v = 0;
    for (char c : w) {
        if (c < '0' || c > '9')
            return 0;
        v = v * 10 + (c - '0');
        if (v > INT32_MAX)
            return 0;
    }
    return static_cast<std::int32_t>(v);
}

struct Model {
    enum class S {
        Idle,
        Greeting,
        User,
        Pass,
        Stat,
        Connected,
        Quit,
        QuitAfterFailure
    } s = S::Idle;
    std::string password;
    std::string buffer;
    std::int32_t count = 0;

    bool Awaiting() const { return s != S::Idle && s != S::Connected; }

    // What the exchange must do with these bytes.
    Pop3Exchange::Output Received(std::string_view bytes) {
        Pop3Exchange::Output out;
        if (!Awaiting())
            return out;
        buffer.append(bytes);
        auto fail = [&] {
            out.close = out.done = true;
            out.ok = false;
            s = S::Idle;
            buffer.clear();
        };
        std::size_t start = 0;
        while (Awaiting()) {
            const std::size_t lf = buffer.find('\n', start);
            if (lf == std::string::npos) {
                const std::size_t pending = buffer.size() - start;
                if (pending > Pop3Exchange::MaxLine + 1 ||
                    (pending == Pop3Exchange::MaxLine + 1 && buffer.back() != '\r'))
                    fail();
                break;
            }
            std::size_t end = lf;
            if (end > start && buffer[end - 1] == '\r')
                --end;
            if (end - start > Pop3Exchange::MaxLine) {
                fail();
                break;
            }
            const std::string_view line = std::string_view(buffer).substr(start, end - start);
            start = lf + 1;
            const bool ok = Positive(line);
            auto next = [&](const std::string& command, S state) {
                out.send += command;
                s = state;
            };
            switch (s) {
            case S::Greeting:
                ok ? next("USER " + std::string(TestUser) + "\r\n", S::User)
                   : next("QUIT\r\n", S::QuitAfterFailure);
                break;
            case S::User:
                ok ? next("PASS " + password + "\r\n", S::Pass)
                   : next("QUIT\r\n", S::QuitAfterFailure);
                break;
            case S::Pass:
                ok ? next("STAT\r\n", S::Stat) : next("QUIT\r\n", S::QuitAfterFailure);
                break;
            case S::Stat:
                if (ok) {
                    count = Count(line);
                    s = S::Connected;
                    out.done = out.ok = true;
                } else {
                    next("QUIT\r\n", S::QuitAfterFailure);
                }
                break;
            case S::QuitAfterFailure:
                fail();
                break;
            case S::Quit:
                out.close = out.done = true;
                out.ok = ok;
                s = S::Idle;
                break;
            default:
                break;
            }
        }
        if (Awaiting())
            buffer.erase(0, start);
        else
            buffer.clear();
        return out;
    }
};

struct Driver {
    Pop3Exchange x;
    Model m;
    bool open = false; // the transport's connection
    bool busy = false; // an operation waits for its end
    std::string sent;  // everything sent, to every server

    void Apply(const Pop3Exchange::Output& out, const Pop3Exchange::Output& expected) {
        Check(out.send == expected.send, "sent other than the protocol says");
        Check(out.close == expected.close, "closed other than the protocol says");
        Check(out.done == expected.done, "ended other than the protocol says");
        Check(!out.done || out.ok == expected.ok, "ended with another result");
        for (std::size_t at = 0; at < out.send.size();) {
            const std::size_t lf = out.send.find('\n', at);
            Check(lf != std::string::npos && lf > at && out.send[lf - 1] == '\r',
                  "a line sent does not end in CR LF");
            Check(out.send.find('\r', at) == lf - 1, "a CR inside a line sent");
            at = lf + 1;
        }
        if (!out.send.empty())
            Check(open, "sent without a connection");
        sent += out.send;
        if (out.close)
            open = false;
        if (out.done) {
            Check(busy, "ended an operation that was not under way");
            busy = false;
            Check(out.ok == out.error.empty(), "error text and result disagree");
            Check(out.error.find(m.password) == std::string::npos, "password in an error");
            Check(out.ok || !open, "a failure left the connection open");
        }
        if (m.s == Model::S::Connected)
            Check(x.MessageCount() == m.count, "count differs from the STAT line");
        Check(x.MessageCount() >= 0, "negative count");
        Check(x.Connected() == (m.s == Model::S::Connected), "connected other than the model");
        Check(x.Waiting() == busy || (x.Connected() && !busy), "waiting other than the driver");
        if (x.CurrentState() == Pop3Exchange::State::Idle)
            Check(!open && !busy, "idle with a connection or an operation");
    }

    // The password stands only in its PASS command.
    void CheckPasswordPlace() const {
        std::string rest = sent;
        const std::string pass = "PASS " + m.password + "\r\n";
        for (std::size_t at; (at = rest.find(pass)) != std::string::npos;)
            rest.erase(at, pass.size());
        Check(rest.find(m.password) == std::string::npos, "password sent outside PASS");
    }

    void Begin(const std::string& password) {
        busy = true;
        m.password = password;
        const Pop3Exchange::Output out = x.Start(std::string(TestUser), password);
        Check(!out.done && out.send.empty() && x.CurrentState() == Pop3Exchange::State::Opening,
              "a safe login did not open");
        open = true;
        const Pop3Exchange::Output opened = x.Opened();
        Check(opened.send.empty() && !opened.done, "sent before the greeting");
        m.s = Model::S::Greeting;
        m.buffer.clear();
    }

    void Received(std::string_view piece) {
        const Pop3Exchange::Output expected = m.Received(piece);
        Apply(x.Received(piece), expected);
    }

    void Quit() {
        busy = true;
        Pop3Exchange::Output expected;
        expected.send = "QUIT\r\n";
        m.s = Model::S::Quit;
        Apply(x.Quit(), expected);
    }

    // The wait bound ran out, or the server closed: without QUIT, at once.
    void End(bool peerClosed) {
        Check(m.Awaiting(), "busy without a wait");
        Pop3Exchange::Output expected;
        expected.close = expected.done = true;
        m.s = Model::S::Idle;
        Apply(peerClosed ? x.PeerClosed() : x.TimedOut(), expected);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t mode = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::uint32_t seed = mode * 2654435761u + 1;
    // A password with a blank and bytes above 127, or a plain one.
    const std::string password = (mode & 0x20) ? "s3 cr\xe4t PASS" : "s3cr3t-PW";

    Driver d;
    d.Begin(password);
    int starts = 0;
    while (!rest.empty()) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t chunk = 1 + (seed >> 16) % ((mode & 0x0f) * 64 + 1);
        const std::string_view piece = rest.substr(0, chunk);
        rest.remove_prefix(piece.size());
        if (d.busy || d.x.Connected())
            d.Received(piece);
        if (d.x.Connected() && !d.busy)
            d.Quit();
        else if (!d.busy && !d.open && starts++ < 3)
            d.Begin(password); // the client is used again for the next account
    }
    if (d.busy)
        d.End((mode & 0x10) != 0);
    Check(!d.busy, "an operation never ended");
    d.CheckPasswordPlace();
    return 0;
}
