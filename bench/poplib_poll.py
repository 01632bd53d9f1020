#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The benchmark's exchange with Python's poplib: USER, PASS, STAT, QUIT for N accounts.

    poplib_poll.py PORT N [TLS_PORT CA_FILE]

Prints "name N wall_ms_per_account cpu_ms_per_account" like bench_pop3.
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


def main():
    port, n = int(sys.argv[1]), int(sys.argv[2])
    w, c, t = poll(lambda: poplib.POP3("127.0.0.1", port), n)
    print(f"{'poplib-plain':<16} {n:4d} {w:8.3f} {c:8.3f}   (messages {t})")
    if len(sys.argv) > 4:
        tls_port, ca = int(sys.argv[3]), sys.argv[4]
        context = ssl.create_default_context(cafile=ca)
        w, c, t = poll(lambda: poplib.POP3_SSL("127.0.0.1", tls_port, context=context), n)
        print(f"{'poplib-tls':<16} {n:4d} {w:8.3f} {c:8.3f}   (messages {t})")


main()
