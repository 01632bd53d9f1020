// SPDX-License-Identifier: GPL-3.0-or-later
// A POP3 server for the benchmark whose cost per login is far below any client's: one process,
// one connection at a time, blocking sockets, a fixed read buffer, one write per reply, plain
// and over TLS (OpenSSL, TLS session resumption offered as servers commonly do).
//
//   pop3_fast_server CERT KEY [COUNTFILE]
//
// With COUNTFILE, the number of connections served so far (plain and TLS) is written there
// after each one, so a benchmark can wait for a poll's end; the lines after it count the TLS
// handshakes so far by what was negotiated, "tls VERSION CIPHER GROUP full|resumed N", so a
// benchmark can tell whether two clients did the same work.
// Prints "PLAIN_PORT TLS_PORT" on one line (loopback, ports chosen by the system) and serves
// until its standard input closes. Any user and password are accepted; user<i> has i % 5
// messages, so every client of the benchmark counts the same total.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

double Cpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

int Listen(unsigned short& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), length) != 0 || listen(fd, 64) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        std::perror("pop3_fast_server: listen");
        std::exit(1);
    }
    port = ntohs(a.sin_port);
    return fd;
}

// One connection's transport: the plain descriptor or a TLS session over it.
struct Link {
    int fd;
    SSL* ssl;
    int Read(char* buffer, int size) {
        return ssl ? SSL_read(ssl, buffer, size) : static_cast<int>(read(fd, buffer, size));
    }
    bool Write(const std::string& text) {
        const int n = static_cast<int>(text.size());
        return (ssl ? SSL_write(ssl, text.data(), n)
                    : static_cast<int>(send(fd, text.data(), text.size(), MSG_NOSIGNAL))) == n;
    }
};

// What a handshake negotiated: version, cipher, key exchange group, and whether it resumed.
std::string Negotiated(SSL* ssl) {
    const int group = SSL_get_negotiated_group(ssl);
    const char* name = group > 0 ? SSL_group_to_name(ssl, group) : nullptr;
    return std::string(SSL_get_version(ssl)) + ' ' + SSL_get_cipher_name(ssl) + ' ' +
           (name ? name : "none") + (SSL_session_reused(ssl) ? " resumed" : " full");
}

int Messages(const std::string& user) {
    const std::size_t digits = user.find_first_of("0123456789");
    return digits == std::string::npos ? 0 : std::atoi(user.c_str() + digits) % 5;
}

void Serve(Link link) {
    if (!link.Write("+OK fast POP3 ready\r\n"))
        return;
    char buffer[4096];
    int filled = 0;
    std::string user;
    for (;;) {
        char* lf = static_cast<char*>(std::memchr(buffer, '\n', static_cast<std::size_t>(filled)));
        if (!lf) {
            if (filled == int(sizeof buffer))
                return; // no line this long in this exchange
            const int n = link.Read(buffer + filled, int(sizeof buffer) - filled);
            if (n <= 0)
                return;
            filled += n;
            continue;
        }
        std::string line(buffer, static_cast<std::size_t>(lf - buffer));
        filled -= static_cast<int>(lf + 1 - buffer);
        std::memmove(buffer, lf + 1, static_cast<std::size_t>(filled));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string reply = "+OK\r\n";
        if (line.compare(0, 5, "USER ") == 0) {
            user = line.substr(5);
        } else if (line == "STAT") {
            const int n = Messages(user);
            reply = "+OK " + std::to_string(n) + " " + std::to_string(n * 1200) + "\r\n";
        } else if (line == "QUIT") {
            link.Write("+OK bye\r\n");
            return;
        } else if (line.compare(0, 5, "PASS ") != 0) {
            reply = "-ERR unknown command\r\n";
        }
        if (!link.Write(reply))
            return;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: pop3_fast_server CERT KEY [COUNTFILE]\n");
        return 2;
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, argv[1]) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, argv[2], SSL_FILETYPE_PEM) != 1) {
        ERR_print_errors_fp(stderr);
        return 1;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_num_tickets(ctx, 1);
    unsigned short plainPort = 0, tlsPort = 0;
    pollfd fds[3] = {{Listen(plainPort), POLLIN, 0}, {Listen(tlsPort), POLLIN, 0}, {0, POLLIN, 0}};
    long connections[2] = {0, 0}, handshakes = 0, resumed = 0;
    std::map<std::string, long> negotiated;
    double cpu[2] = {0, 0}; // this server's own CPU time, plain and TLS, milliseconds
    std::printf("%u %u\n", plainPort, tlsPort);
    std::fflush(stdout);
    for (;;) {
        if (poll(fds, 3, -1) < 0)
            continue;
        if (fds[2].revents)
            break; // standard input closed: the benchmark is over
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            const int fd = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            const double before = Cpu();
            ++connections[i];
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            timeval bound{10, 0}; // a client that stalls cannot hold the server for long
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
            if (i == 0) {
                Serve({fd, nullptr});
            } else {
                SSL* ssl = SSL_new(ctx);
                SSL_set_fd(ssl, fd);
                if (SSL_accept(ssl) == 1) {
                    ++handshakes;
                    resumed += SSL_session_reused(ssl);
                    ++negotiated[Negotiated(ssl)];
                    Serve({fd, ssl});
                    SSL_shutdown(ssl);
                }
                SSL_free(ssl);
            }
            close(fd);
            cpu[i] += Cpu() - before;
            if (argc == 4) {
                std::string count = std::to_string(connections[0] + connections[1]) + "\n";
                for (const auto& [what, n] : negotiated)
                    count += "tls " + what + ' ' + std::to_string(n) + '\n';
                // Replaced whole, so a reader never sees half of it.
                const std::string next = std::string(argv[3]) + ".new";
                if (std::FILE* f = std::fopen(next.c_str(), "w")) {
                    std::fputs(count.c_str(), f);
                    std::fclose(f);
                    std::rename(next.c_str(), argv[3]);
                }
            }
        }
    }
    SSL_CTX_free(ctx);
    std::fprintf(stderr,
                 "pop3_fast_server: CPU per connection %.3f ms plain (%ld), %.3f ms TLS (%ld; "
                 "%ld of %ld handshakes resumed)\n",
                 connections[0] ? cpu[0] / connections[0] : 0.0, connections[0],
                 connections[1] ? cpu[1] / connections[1] : 0.0, connections[1], resumed,
                 handshakes);
    return 0;
}
