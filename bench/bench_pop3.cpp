// SPDX-License-Identifier: GPL-3.0-or-later
// Poll of N accounts, one after another, against a local POP3 server: wall time, this
// process's CPU time and its heap allocations per account, for Kuvertix's Pop3Client (plain
// and over TLS) and for a minimal blocking client (plain sockets, OpenSSL) doing the same
// exchange; plain also as "minimal-polled", the same client waiting in poll() as an event loop
// does, on its socket and on DESCRIPTORS - 1 more that stay idle (an event loop's wait also
// covers its other sources: the display, its wake-up, signals); and as "minimal-qt", the same
// exchange driven by Qt's event loop (socket notifiers, a time-out timer armed for each wait as
// any client that bounds its waits has): what the loop itself costs, without Kuvertix's code.
//
//   bench_pop3 --port P [--tls-port T --ca FILE] --accounts N [--rounds R] [--only NAME]
//              [--descriptors DESCRIPTORS]
//
// Accounts are user0..user(N-1) with passwords pw-0..; as made by bench/pop3.sh.
// Output: one line per client, the best of R rounds:
//   "name N wall_ms cpu_ms allocations kbytes_allocated" (each per account).
#include "platform/qt/Pop3Client.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// Every heap allocation of the process goes through these (the executable's definitions take
// the place of the C library's for Qt and OpenSSL too): a count and the bytes asked for.
std::atomic<long> allocations{0};
std::atomic<long> allocatedBytes{0};

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* malloc(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    allocatedBytes.fetch_add(static_cast<long>(size), std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    allocatedBytes.fetch_add(static_cast<long>(n * size), std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    allocatedBytes.fetch_add(static_cast<long>(size), std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
}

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
    long allocs = allocations.load();
    long bytes = allocatedBytes.load();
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

// The minimal exchange on Qt's event loop: a non-blocking socket, a read and a write notifier,
// one single-shot time-out started again at each wait.
bool PollQtMinimal(quint16 port, int accounts, long& total) {
    QEventLoop loop;
    QSocketNotifier readable(QSocketNotifier::Read), writable(QSocketNotifier::Write);
    QTimer bound, later; // later: the next account from the loop, as a zero timer (no wake-up)
    bound.setSingleShot(true);
    bound.setTimerType(Qt::PreciseTimer);
    later.setSingleShot(true);
    int index = 0, step = 0, fd = -1;
    bool failed = false;
    std::string buffer;
    std::function<void()> next;
    const auto fail = [&] {
        failed = true;
        loop.quit();
    };
    const auto say = [&](const std::string& text) {
        bound.start(5000);
        if (send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
            fail();
    };
    const auto line = [&](const std::string& reply) {
        if (reply.rfind("+OK", 0) != 0)
            return fail();
        switch (step++) {
        case 0:
            return say("USER " + User(index) + "\r\n");
        case 1:
            return say("PASS " + Password(index) + "\r\n");
        case 2:
            return say("STAT\r\n");
        case 3:
            total += std::atol(reply.c_str() + 4);
            return say("QUIT\r\n");
        default:
            bound.stop();
            readable.setEnabled(false);
            close(fd);
            fd = -1;
            ++index;
            later.start(0);
        }
    };
    QObject::connect(&readable, &QSocketNotifier::activated, [&] {
        char chunk[4096];
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return fail();
        buffer.append(chunk, static_cast<std::size_t>(n));
        for (std::size_t lf; fd >= 0 && (lf = buffer.find('\n')) != std::string::npos;) {
            const std::string reply = buffer.substr(0, lf);
            buffer.erase(0, lf + 1);
            line(reply);
        }
    });
    QObject::connect(&writable, &QSocketNotifier::activated, [&] {
        writable.setEnabled(false);
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return fail();
        readable.setSocket(fd);
        readable.setEnabled(true);
    });
    QObject::connect(&bound, &QTimer::timeout, fail);
    QObject::connect(&later, &QTimer::timeout, [&] { next(); });
    next = [&] {
        if (index == accounts)
            return loop.quit();
        fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 &&
            errno != EINPROGRESS)
            return fail();
        step = 0;
        buffer.clear();
        bound.start(5000);
        writable.setSocket(fd);
        writable.setEnabled(true);
    };
    QTimer::singleShot(0, &loop, next);
    loop.exec();
    if (fd >= 0)
        close(fd);
    return !failed;
}

// The polled client's wait: its socket last, after the idle descriptors.
std::vector<pollfd> waitSet(1);

bool WaitFor(int fd, short events) {
    waitSet.back() = {fd, events, 0};
    return poll(waitSet.data(), waitSet.size(), 5000) == 1 && waitSet.back().revents != 0;
}

// The same exchange with blocking sockets and nothing else; over TLS with OpenSSL, one context
// for the run, a full handshake per connection, the certificate checked.
class Line {
public:
    Line(int fd, SSL* ssl, bool polled) : fd_(fd), ssl_(ssl), polled_(polled) {}
    bool Read(std::string& line) {
        for (;;) {
            const std::size_t lf = buffer_.find('\n');
            if (lf != std::string::npos) {
                line = buffer_.substr(0, lf);
                buffer_.erase(0, lf + 1);
                return true;
            }
            if (polled_ && !WaitFor(fd_, POLLIN))
                return false;
            char chunk[4096];
            const ssize_t n =
                ssl_ ? SSL_read(ssl_, chunk, sizeof chunk) : recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    bool Send(const std::string& text) {
        const int n = static_cast<int>(text.size());
        return (ssl_ ? SSL_write(ssl_, text.data(), n)
                     : send(fd_, text.data(), text.size(), MSG_NOSIGNAL)) == n;
    }
    bool Ask(const std::string& command, std::string& reply) {
        return Send(command + "\r\n") && Read(reply) && reply.rfind("+OK", 0) == 0;
    }

private:
    int fd_;
    SSL* ssl_;
    bool polled_;
    std::string buffer_;
};

// Plain, waiting as an event loop does: a non-blocking connect, then poll() before the
// connect's result and before each read. The floor of any client that must not block.
bool ConnectPolled(int fd, const sockaddr_in& a) {
    if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS)
        return false;
    int error = 0;
    socklen_t length = sizeof error;
    return WaitFor(fd, POLLOUT) && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
           error == 0;
}

// resume: each TLS connection offers the session of the one before (as a client that keeps
// sessions per server does).
bool PollMinimal(quint16 port, SSL_CTX* tls, int accounts, long& total, bool resume = false,
                 bool polled = false) {
    SSL_SESSION* session = nullptr;
    for (int i = 0; i < accounts; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | (polled ? SOCK_NONBLOCK : 0), 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (polled ? !ConnectPolled(fd, a)
                   : connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return false;
        }
        SSL* ssl = nullptr;
        if (tls) {
            ssl = SSL_new(tls);
            SSL_set_fd(ssl, fd);
            if (session)
                SSL_set_session(ssl, session);
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
            if (SSL_connect(ssl) != 1) {
                SSL_free(ssl);
                close(fd);
                return false;
            }
        }
        Line r(fd, ssl, polled);
        std::string line;
        bool ok = r.Read(line) && line.rfind("+OK", 0) == 0;
        ok = ok && r.Ask("USER " + User(i), line) && r.Ask("PASS " + Password(i), line) &&
             r.Ask("STAT", line);
        if (ok)
            total += std::atol(line.c_str() + 4);
        ok = ok && r.Send("QUIT\r\n") && r.Read(line);
        if (ssl)
            SSL_shutdown(ssl); // a session ended without close_notify is not resumable
        if (ssl && resume) {
            if (session)
                SSL_SESSION_free(session);
            session = SSL_get1_session(ssl); // TLS 1.3: the ticket came with the first reply
        }
        if (ssl)
            SSL_free(ssl);
        close(fd);
        if (!ok) {
            if (session)
                SSL_SESSION_free(session);
            return false;
        }
    }
    if (session)
        SSL_SESSION_free(session);
    return true;
}

struct Figures {
    double wall, cpu, allocs, kbytes;
};

Figures Measure(const Clock& c, int accounts) {
    return {c.WallMs() / accounts, c.CpuMs() / accounts,
            double(allocations.load() - c.allocs) / accounts,
            double(allocatedBytes.load() - c.bytes) / 1024.0 / accounts};
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_NO_GLIB", "1"); // Qt's own event dispatcher, as the program's application object
    // The program's TLS module lies beside the program, not beside the benchmark.
    if (qEnvironmentVariableIsEmpty("KUVERTIX_TLS_MODULE"))
        qputenv("KUVERTIX_TLS_MODULE", KUVERTIX_TLS_MODULE_FILE);
    QCoreApplication app(argc, argv);
    quint16 port = 0, tlsPort = 0;
    int accounts = 1, rounds = 1, descriptors = 1;
    QString ca;
    std::string only;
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
        else if (k == "--rounds")
            rounds = std::atoi(argv[i + 1]);
        else if (k == "--only")
            only = argv[i + 1];
        else if (k == "--descriptors")
            descriptors = std::atoi(argv[i + 1]);
    }
    if (port == 0 || accounts <= 0 || rounds <= 0 || descriptors <= 0) {
        std::fprintf(stderr, "usage: bench_pop3 --port P [--tls-port T --ca FILE] --accounts N "
                             "[--rounds R] [--only NAME] [--descriptors D]\n");
        return 2;
    }
    for (int i = 1; i < descriptors; ++i)
        waitSet.insert(waitSet.begin(), pollfd{eventfd(0, EFD_CLOEXEC), POLLIN, 0});
    SSL_CTX* tls = nullptr;
    if (tlsPort != 0) {
        QFile f(ca);
        if (f.open(QIODevice::ReadOnly))
            Pop3Client::SetTestCaCertificates(f.readAll().toStdString());
        tls = SSL_CTX_new(TLS_client_method());
        SSL_CTX_load_verify_locations(tls, ca.toLocal8Bit().constData(), nullptr);
        SSL_CTX_set_verify(tls, SSL_VERIFY_PEER, nullptr);
    }
    struct Client {
        const char* name;
        std::function<bool(long&)> poll;
    };
    std::vector<Client> clients = {
        {"minimal-plain", [&](long& t) { return PollMinimal(port, nullptr, accounts, t); }},
        {"minimal-polled",
         [&](long& t) { return PollMinimal(port, nullptr, accounts, t, false, true); }},
        {"minimal-qt", [&](long& t) { return PollQtMinimal(port, accounts, t); }},
        {"kuvertix-plain",
         [&](long& t) {
             return PollWithClient("pop3://127.0.0.1:" + std::to_string(port), accounts, t);
         }},
    };
    if (tls) {
        clients.push_back(
            {"minimal-tls", [&](long& t) { return PollMinimal(tlsPort, tls, accounts, t); }});
        clients.push_back({"minimal-tls-resume",
                           [&](long& t) { return PollMinimal(tlsPort, tls, accounts, t, true); }});
        clients.push_back({"kuvertix-tls", [&](long& t) {
                               return PollWithClient("pop3s://127.0.0.1:" + std::to_string(tlsPort),
                                                     accounts, t);
                           }});
    }
    bool ok = true;
    for (const Client& client : clients) {
        if (!only.empty() && only != client.name)
            continue;
        Figures best{1e30, 1e30, 1e30, 1e30};
        long total = 0;
        for (int r = 0; r < rounds; ++r) {
            total = 0;
            const Clock c;
            ok &= client.poll(total);
            const Figures f = Measure(c, accounts);
            best = {std::min(best.wall, f.wall), std::min(best.cpu, f.cpu),
                    std::min(best.allocs, f.allocs), std::min(best.kbytes, f.kbytes)};
        }
        std::printf("%-16s %4d %8.4f %8.4f %8.1f %8.2f   (messages %ld)\n", client.name, accounts,
                    best.wall, best.cpu, best.allocs, best.kbytes, total);
        std::fflush(stdout);
    }
    if (tls)
        SSL_CTX_free(tls);
    if (!ok)
        std::fprintf(stderr, "bench_pop3: some accounts failed\n");
    return ok ? 0 : 1;
}
