#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# POP3-over-TLS listeners on loopback for the Windows tests, one per certificate:
#
#   tls_pop3_server.py CERTDIR STATEDIR NAME...
#
# NAME.pem/NAME.key from CERTDIR are presented on a port of their own; "plain" is a listener
# that speaks POP3 without TLS. Once every listener is bound, STATEDIR/ports holds "NAME PORT"
# lines. Each greets with "+OK ready" and answers every line with "+OK 1 1"; every byte a client
# sent (decrypted) is appended to STATEDIR/NAME.log, so a test can tell that no PASS arrived.
# Ends when its standard input ends.
import os
import socket
import ssl
import sys
import threading


def handle(name, conn, ctx, statedir):
    log = os.path.join(statedir, name + ".log")
    try:
        s = ctx.wrap_socket(conn, server_side=True) if ctx else conn
        with s:
            s.sendall(b"+OK ready\r\n")
            pending = b""
            while True:
                data = s.recv(4096)
                if not data:
                    return
                with open(log, "ab") as f:
                    f.write(data)
                pending += data
                while b"\n" in pending:
                    _, pending = pending.split(b"\n", 1)
                    s.sendall(b"+OK 1 1\r\n")
    except (OSError, ssl.SSLError):
        pass
    finally:
        conn.close()


def serve(name, listener, ctx, statedir):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=handle, args=(name, conn, ctx, statedir), daemon=True).start()


def main():
    certdir, statedir, names = sys.argv[1], sys.argv[2], sys.argv[3:]
    lines = []
    for name in names:
        ctx = None
        if name != "plain":
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.minimum_version = ssl.TLSVersion.TLSv1_2
            ctx.load_cert_chain(os.path.join(certdir, name + ".pem"),
                                os.path.join(certdir, name + ".key"))
        listener = socket.create_server(("127.0.0.1", 0))
        lines.append("%s %d\n" % (name, listener.getsockname()[1]))
        threading.Thread(target=serve, args=(name, listener, ctx, statedir), daemon=True).start()
    tmp = os.path.join(statedir, "ports.tmp")
    with open(tmp, "w") as f:
        f.writelines(lines)
    os.rename(tmp, os.path.join(statedir, "ports"))
    sys.stdin.read()


main()
