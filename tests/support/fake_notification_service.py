#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A small desktop notification service for tests, on the session bus it is started on.

It owns org.freedesktop.Notifications and writes one line per event to the log file given as
the first argument:
    READY                  the service owns its name
    NOTIFY <json>          a Notify call: id, replaces_id, app_name, app_icon, summary, body,
                           actions, expire_timeout, and of its hints the names, "desktop-entry",
                           and "image-data" as width, height, rowstride, has_alpha,
                           bits_per_sample, channels and the pixels in hex ("pixels")
    CLOSE <id>             CloseNotification
It draws nothing. Tests play the user through the control interface
de.lindenhaus.kuvertix.FakeNotifications on the same object:
    Invoke(u id, s action)     emits ActionInvoked (the user chose the action)
    Dismiss(u id)              emits NotificationClosed with reason 2 (dismissed by the user)
"""
import json
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="de.lindenhaus.kuvertix.FakeNotifications">
    <method name="Invoke"><arg type="u" direction="in"/><arg type="s" direction="in"/></method>
    <method name="Dismiss"><arg type="u" direction="in"/></method>
  </interface>
</node>
"""
IFACE = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"

log = open(sys.argv[1], "a", buffering=1)
shown = set()
next_id = [1]


def emit(conn, name, args):
    conn.emit_signal(None, PATH, IFACE, name, args)


def record_notify(params):
    app_name, replaces_id, app_icon, summary, body, actions, hints, timeout = params.unpack()
    if replaces_id in shown:
        nid = replaces_id
    else:
        nid = next_id[0]
        next_id[0] += 1
    shown.add(nid)
    entry = {
        "id": nid, "replaces_id": replaces_id, "app_name": app_name, "app_icon": app_icon,
        "summary": summary, "body": body, "actions": list(actions),
        "expire_timeout": timeout, "hints": sorted(hints.keys()),
    }
    if "desktop-entry" in hints:
        entry["desktop-entry"] = hints["desktop-entry"]
    image = hints.get("image-data") or hints.get("image_data")
    if image is not None:
        width, height, rowstride, alpha, bits, channels, pixels = image
        entry["image-data"] = {
            "width": width, "height": height, "rowstride": rowstride, "has_alpha": alpha,
            "bits_per_sample": bits, "channels": channels, "pixels": bytes(pixels).hex(),
        }
    log.write("NOTIFY %s\n" % json.dumps(entry, ensure_ascii=False))
    return nid


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "Notify":
        invocation.return_value(GLib.Variant("(u)", (record_notify(params),)))
    elif method == "CloseNotification":
        (nid,) = params.unpack()
        log.write("CLOSE %d\n" % nid)
        invocation.return_value(None)
        if nid in shown:
            shown.discard(nid)
            emit(conn, "NotificationClosed", GLib.Variant("(uu)", (nid, 3)))
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("fake", "kuvertix-tests", "1", "1.2")))
    elif method == "Invoke":
        nid, action = params.unpack()
        invocation.return_value(None)
        emit(conn, "ActionInvoked", GLib.Variant("(us)", (nid, action)))
    elif method == "Dismiss":
        (nid,) = params.unpack()
        invocation.return_value(None)
        shown.discard(nid)
        emit(conn, "NotificationClosed", GLib.Variant("(uu)", (nid, 2)))
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def on_bus(conn, name):
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    for interface in node.interfaces:
        conn.register_object(PATH, interface, on_call, None, None)


def on_name(conn, name):
    log.write("READY\n")


def on_lost(conn, name):
    log.write("LOST\n")
    loop.quit()


loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications",
                 Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
loop.run()
