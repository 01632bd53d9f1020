// SPDX-License-Identifier: GPL-3.0-or-later
// Poll of N accounts, one after another, against a local POP3 server: wall time and this
// process's CPU time per account, for Kuvertix's Pop3Client (plain and over TLS) and for a
// minimal blocking client on plain sockets doing the same exchange.
//
//   bench_pop3 --port P [--tls-port T --ca FILE] --accounts N [--rounds R]
//
// Accounts are user0..user(N-1) with passwords pw-0..; as made by scripts/run-bench.sh.
// Output: one line per client: "name N wall_ms_per_account cpu_ms_per_account".
#include "Pop3Client.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

struct Clock {
    std::chrono::steady_clock::time_point wall;
    double cpu;
    static double Cpu() {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return u.ru_utime.tv_sec * 1e3 + u.ru_utime.tv_usec / 1e3 + u.ru_stime.tv_sec * 1e3 +
               u.ru_stime.tv_usec / 1e3;
    }
    Clock() : wall(std::chrono::steady_clock::now()), cpu(Cpu()) {}
    double WallMs() const {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall)
            .count();
    }
    double CpuMs() const { return Cpu() - cpu; }
};

std::string User(int i) {
    return "user" + std::to_string(i);
}
std::string Password(int i) {
    return "pw-" + std::to_string(i);
}

// Kuvertix's client, driven by the event loop as the program drives it.
bool PollWithClient(const std::string& host, int accounts, long& total) {
    Pop3Client client;
    client.Host = host;
    client.TimeOut = 5000;
    QEventLoop loop;
    int index = 0;
    bool failed = false;
    std::function<void()> next = [&] {
        if (index == accounts) {
            loop.quit();
            return;
        }
        client.UserID = User(index);
        client.Password = Password(index);
        ++index;
        client.Connect([&](std::exception_ptr e) {
            if (e) {
                failed = true;
                next();
                return;
            }
            total += client.MessageCount();
            client.Disconnect([&](std::exception_ptr) { next(); });
        });
    };
    QTimer::singleShot(0, &loop, next);
    loop.exec();
    return !failed;
}

// The same exchange with blocking POSIX sockets and nothing else.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    bool Line(std::string& line) {
        for (;;) {
            const std::size_t lf = buffer_.find('\n');
            if (lf != std::string::npos) {
                line = buffer_.substr(0, lf);
                buffer_.erase(0, lf + 1);
                return true;
            }
            char chunk[4096];
            const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_;
    std::string buffer_;
};

bool Send(int fd, const std::string& text) {
    return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

bool PollMinimal(quint16 port, int accounts, long& total) {
    for (int i = 0; i < accounts; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return false;
        }
        LineReader r(fd);
        std::string line;
        bool ok = r.Line(line) && line.rfind("+OK", 0) == 0;
        ok =
            ok && Send(fd, "USER " + User(i) + "\r\n") && r.Line(line) && line.rfind("+OK", 0) == 0;
        ok = ok && Send(fd, "PASS " + Password(i) + "\r\n") && r.Line(line) &&
             line.rfind("+OK", 0) == 0;
        ok = ok && Send(fd, "STAT\r\n") && r.Line(line) && line.rfind("+OK", 0) == 0;
        if (ok)
            total += std::atol(line.c_str() + 4);
        ok = ok && Send(fd, "QUIT\r\n") && r.Line(line);
        close(fd);
        if (!ok)
            return false;
    }
    return true;
}

struct Figures {
    double wall, cpu;
};

Figures Report(const char* name, int accounts, const Clock& c, long total) {
    const Figures f{c.WallMs() / accounts, c.CpuMs() / accounts};
    std::printf("%-16s %4d %8.3f %8.3f   (messages %ld)\n", name, accounts, f.wall, f.cpu, total);
    std::fflush(stdout);
    return f;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    quint16 port = 0, tlsPort = 0;
    int accounts = 1;
    QString ca;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--port")
            port = static_cast<quint16>(std::atoi(argv[i + 1]));
        else if (k == "--tls-port")
            tlsPort = static_cast<quint16>(std::atoi(argv[i + 1]));
        else if (k == "--ca")
            ca = argv[i + 1];
        else if (k == "--accounts")
            accounts = std::atoi(argv[i + 1]);
    }
    if (port == 0 || accounts <= 0) {
        std::fprintf(stderr, "usage: bench_pop3 --port P [--tls-port T --ca FILE] --accounts N\n");
        return 2;
    }
    bool ok = true;
    Figures plain{};
    {
        long total = 0;
        Clock c;
        ok &= PollMinimal(port, accounts, total);
        Report("minimal-plain", accounts, c, total);
    }
    {
        long total = 0;
        Clock c;
        ok &= PollWithClient("pop3://127.0.0.1:" + std::to_string(port), accounts, total);
        plain = Report("kuvertix-plain", accounts, c, total);
    }
    if (tlsPort != 0) {
        QFile f(ca);
        if (f.open(QIODevice::ReadOnly))
            Pop3Client::SetTestCaCertificates(f.readAll().toStdString());
        long total = 0;
        Clock c;
        ok &= PollWithClient("pop3s://127.0.0.1:" + std::to_string(tlsPort), accounts, total);
        const Figures tls = Report("kuvertix-tls", accounts, c, total);
        std::printf("%-16s %4d %8.3f %8.3f   (TLS minus plain)\n", "tls-handshake", accounts,
                    tls.wall - plain.wall, tls.cpu - plain.cpu);
    }
    if (!ok)
        std::fprintf(stderr, "bench_pop3: some accounts failed\n");
    return ok ? 0 : 1;
}
