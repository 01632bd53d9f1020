#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Asks an X window to close as a window manager's close box does: the client message
WM_PROTOCOLS with WM_DELETE_WINDOW (Xvfb in the tests runs no window manager).

    wm_close.py WINDOW-ID
"""
import ctypes
import struct
import sys

xcb = ctypes.CDLL("libxcb.so.1")
xcb.xcb_connect.restype = ctypes.c_void_p


class Cookie(ctypes.Structure):
    _fields_ = [("sequence", ctypes.c_uint)]


class AtomReply(ctypes.Structure):
    _fields_ = [("response_type", ctypes.c_uint8), ("pad", ctypes.c_uint8),
                ("sequence", ctypes.c_uint16), ("length", ctypes.c_uint32),
                ("atom", ctypes.c_uint32)]


xcb.xcb_intern_atom.restype = Cookie
xcb.xcb_intern_atom_reply.restype = ctypes.POINTER(AtomReply)
connection = ctypes.c_void_p(xcb.xcb_connect(None, None))


def atom(name):
    cookie = xcb.xcb_intern_atom(connection, 0, len(name), name.encode())
    return xcb.xcb_intern_atom_reply(connection, cookie, None).contents.atom


window = int(sys.argv[1], 0)
ClientMessage = 33
event = struct.pack("<BBHII", ClientMessage, 32, 0, window, atom("WM_PROTOCOLS")) + \
    struct.pack("<5I", atom("WM_DELETE_WINDOW"), 0, 0, 0, 0)
xcb.xcb_send_event(connection, 0, window, 0, event)
xcb.xcb_flush(connection)
