#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The benchmark's exchange with Python's poplib: USER, PASS, STAT, QUIT for N accounts.

    poplib_poll.py PORT N [TLS_PORT CA_FILE [ROUNDS [ONLY]]]

Prints "name N wall_ms cpu_ms" per account, the best of ROUNDS rounds, like bench_pop3:
poplib-plain, and with a TLS port poplib-tls (poplib as it comes: a full handshake for every
connection) and poplib-tls-resume (each connection offers the session of the one before, as a
client that keeps sessions does). ONLY names the one to run; TLS_PORT "-": plain only.
"""
import poplib
import ssl
import sys
import time


class ResumingPOP3(poplib.POP3_SSL):
    """POP3 over TLS that offers the session kept from the connection before."""

    session = None

    def _create_socket(self, timeout):
        sock = poplib.POP3._create_socket(self, timeout)
        return self.context.wrap_socket(sock, server_hostname=self.host, session=ResumingPOP3.session)


def poll(connect, n):
    total = 0
    wall, cpu = time.perf_counter(), time.process_time()
    for i in range(n):
        box = connect()
        box.user(f"user{i}")
        box.pass_(f"pw-{i}")
        total += box.stat()[0]
        if isinstance(box, ResumingPOP3):
            ResumingPOP3.session = box.sock.session  # TLS 1.3: the ticket came with the greeting
        box.quit()
    return (time.perf_counter() - wall) * 1e3 / n, (time.process_time() - cpu) * 1e3 / n, total


def best(connect, n, rounds):
    runs = [poll(connect, n) for _ in range(rounds)]
    return min(r[0] for r in runs), min(r[1] for r in runs), runs[-1][2]


def main():
    port, n = int(sys.argv[1]), int(sys.argv[2])
    rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 1
    only = sys.argv[6] if len(sys.argv) > 6 else None
    clients = [("poplib-plain", lambda: poplib.POP3("127.0.0.1", port))]
    if len(sys.argv) > 4 and sys.argv[3] != "-":
        tls_port, ca = int(sys.argv[3]), sys.argv[4]
        context = ssl.create_default_context(cafile=ca)
        clients.append(("poplib-tls", lambda: poplib.POP3_SSL("127.0.0.1", tls_port, context=context)))
        clients.append(("poplib-tls-resume", lambda: ResumingPOP3("127.0.0.1", tls_port, context=context)))
    for name, connect in clients:
        if only and name != only:
            continue
        ResumingPOP3.session = None
        w, c, t = best(connect, n, rounds)
        print(f"{name:<16} {n:4d} {w:8.4f} {c:8.4f}   (messages {t})")


main()
