#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A small StatusNotifierWatcher for tests, on the session bus it is started on.

It owns org.kde.StatusNotifierWatcher, says a host is registered, takes item registrations
and writes one line per event to the log file given as the first argument:
    READY                      the watcher owns its name
    ITEM <bus name> <path>     an item registered
    GONE <bus name>            a registered item's bus name went away
It draws nothing: tests read and call the items with busctl.
"""
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""
IFACE = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"

log = open(sys.argv[1], "a", buffering=1)
items = {}  # bus name -> "bus name + path" entry
watches = {}


def emit(conn, name, args):
    conn.emit_signal(None, PATH, IFACE, name, args)


def on_vanished(conn, bus_name):
    entry = items.pop(bus_name, None)
    if bus_name in watches:
        Gio.bus_unwatch_name(watches.pop(bus_name))
    if entry:
        log.write("GONE %s\n" % bus_name)
        emit(conn, "StatusNotifierItemUnregistered", GLib.Variant("(s)", (entry,)))


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        (service,) = params.unpack()
        if service.startswith("/"):
            bus_name, item_path = sender, service
        else:
            bus_name, item_path = service, "/StatusNotifierItem"
        entry = bus_name + item_path
        items[bus_name] = entry
        log.write("ITEM %s %s\n" % (bus_name, item_path))
        if bus_name not in watches:
            watches[bus_name] = Gio.bus_watch_name_on_connection(
                conn, bus_name, Gio.BusNameWatcherFlags.NONE, None,
                lambda c, n: on_vanished(c, n))
        invocation.return_value(None)
        emit(conn, "StatusNotifierItemRegistered", GLib.Variant("(s)", (entry,)))
    elif method == "RegisterStatusNotifierHost":
        invocation.return_value(None)
        emit(conn, "StatusNotifierHostRegistered", None)
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def on_get(conn, sender, path, iface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", list(items.values()))
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    if prop == "ProtocolVersion":
        return GLib.Variant("i", 0)
    return None


def on_bus(conn, name):
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    conn.register_object(PATH, node.interfaces[0], on_call, on_get, None)


def on_name(conn, name):
    log.write("READY\n")
    emit(conn, "StatusNotifierHostRegistered", None)


def on_lost(conn, name):
    log.write("LOST\n")
    loop.quit()


loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher",
                 Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
loop.run()
