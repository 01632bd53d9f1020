#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# A POP3-over-TLS server on 127.0.0.1 that tells whether each handshake resumed a session.
#   tls_resumption_server.py NAME=CERT,KEY ...   one TLS context per certificate; the first serves
# It prints "port N" once listening, then "full NAME" or "resumed NAME" after each handshake.
# A line "use NAME" on standard input switches to that context (each keeps its own session
# ticket keys, so a session resumes only with the context that issued it); the reply is "ok".
# POP3: "+OK" to everything, "-ERR" to PASS bad, "+OK 1 1" to STAT.
import select
import socket
import ssl
import sys

contexts = {}
order = []
for arg in sys.argv[1:]:
    name, files = arg.split("=", 1)
    cert, key = files.split(",")
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    contexts[name] = ctx
    order.append(name)
current = order[0]

listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(8)
print("port", listener.getsockname()[1], flush=True)


def serve(conn):
    try:
        tls = contexts[current].wrap_socket(conn, server_side=True)
    except (ssl.SSLError, OSError):
        print("failed", current, flush=True)
        conn.close()
        return
    print("resumed" if tls.session_reused else "full", current, flush=True)
    tls.settimeout(10)
    data = b""
    try:
        tls.sendall(b"+OK ready\r\n")
        while True:
            chunk = tls.recv(4096)
            if not chunk:
                break
            data += chunk
            while b"\n" in data:
                line, data = data.split(b"\n", 1)
                line = line.strip()
                if line == b"PASS bad":
                    tls.sendall(b"-ERR denied\r\n")
                elif line == b"STAT":
                    tls.sendall(b"+OK 1 1\r\n")
                elif line == b"QUIT":
                    tls.sendall(b"+OK bye\r\n")
                    tls.close()
                    return
                else:
                    tls.sendall(b"+OK\r\n")
    except (ssl.SSLError, OSError):
        pass
    tls.close()


while True:
    ready, _, _ = select.select([listener, sys.stdin], [], [])
    if sys.stdin in ready:
        line = sys.stdin.readline()
        if not line:
            break
        words = line.split()
        if len(words) == 2 and words[0] == "use" and words[1] in contexts:
            current = words[1]
            print("ok", flush=True)
    if listener in ready:
        conn, _ = listener.accept()
        serve(conn)
