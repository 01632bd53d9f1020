#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# A name server on 127.0.0.1:53 (UDP) for tests in a network namespace of their own:
# every question is answered "no such name" (NXDOMAIN), except one for a name that starts with
# "silent.", which gets no answer at all (a name service that does not answer in time).
# Ends when its standard input ends.
import socket
import sys
import threading

s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))


def qname(packet):
    labels, i = [], 12
    while i < len(packet) and packet[i] != 0:
        n = packet[i]
        labels.append(packet[i + 1:i + 1 + n].decode("ascii", "replace"))
        i += 1 + n
    return ".".join(labels).lower(), i + 5  # after the terminating 0, type and class


def serve():
    while True:
        packet, peer = s.recvfrom(4096)
        if len(packet) < 12:
            continue
        name, end = qname(packet)
        if name.startswith("silent."):
            continue
        # The question back, with QR, RD, RA set and RCODE 3; no records.
        flags = 0x8000 | (packet[2] << 8 & 0x0100) | 0x0080 | 3
        reply = packet[0:2] + flags.to_bytes(2, "big") + b"\x00\x01\x00\x00\x00\x00\x00\x00"
        s.sendto(reply + packet[12:end], peer)


threading.Thread(target=serve, daemon=True).start()
sys.stdin.read()
