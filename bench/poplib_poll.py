#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The benchmark's exchange with Python's poplib: USER, PASS, STAT, QUIT for N accounts.

    poplib_poll.py PORT N [TLS_PORT CA_FILE [ROUNDS]]

Prints "name N wall_ms cpu_ms" per account, the best of ROUNDS rounds, like bench_pop3.
"""
import poplib
import ssl
import sys
import time


def poll(connect, n):
    total = 0
    wall, cpu = time.perf_counter(), time.process_time()
    for i in range(n):
        box = connect()
        box.user(f"user{i}")
        box.pass_(f"pw-{i}")
        total += box.stat()[0]
        box.quit()
    return (time.perf_counter() - wall) * 1e3 / n, (time.process_time() - cpu) * 1e3 / n, total


def best(connect, n, rounds):
    runs = [poll(connect, n) for _ in range(rounds)]
    return min(r[0] for r in runs), min(r[1] for r in runs), runs[-1][2]


def main():
    port, n = int(sys.argv[1]), int(sys.argv[2])
    rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 1
    w, c, t = best(lambda: poplib.POP3("127.0.0.1", port), n, rounds)
    print(f"{'poplib-plain':<16} {n:4d} {w:8.4f} {c:8.4f}   (messages {t})")
    if len(sys.argv) > 4:
        tls_port, ca = int(sys.argv[3]), sys.argv[4]
        context = ssl.create_default_context(cafile=ca)
        w, c, t = best(lambda: poplib.POP3_SSL("127.0.0.1", tls_port, context=context), n, rounds)
        print(f"{'poplib-tls':<16} {n:4d} {w:8.4f} {c:8.4f}   (messages {t})")


main()
