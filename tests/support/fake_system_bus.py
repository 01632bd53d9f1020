#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A private system bus for tests, with a small fake logind and a fake NetworkManager on it.

    fake_system_bus.py [--no-network-manager]

Starts its own dbus-daemon in a temporary folder and writes one line per event to stdout:
    ADDRESS <address>    the bus is up: give it to the subject as DBUS_SYSTEM_BUS_ADDRESS
    READY                org.freedesktop.login1 (and org.freedesktop.NetworkManager) are owned
    READ State           a client read NetworkManager's State (Qt does so when it loads its
                         NetworkManager backend, after its other subscriptions)
    SENT <command>       a command's signal has gone out
Commands, one a line on stdin:
    resume               logind's PrepareForSleep(false)
    suspend              logind's PrepareForSleep(true)
    state <n>            NetworkManager's State becomes n (20 disconnected, 70 connected
                         globally), announced through org.freedesktop.DBus.Properties
End of stdin (or SIGTERM) stops the fake and its bus.
"""
import os
import shutil
import subprocess
import sys
import tempfile

from gi.repository import Gio, GLib

CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

NM_XML = """
<node>
  <interface name="org.freedesktop.NetworkManager">
    <property name="State" type="u" access="read"/>
    <property name="Connectivity" type="u" access="read"/>
  </interface>
</node>
"""
LOGIN_XML = """
<node>
  <interface name="org.freedesktop.login1.Manager">
    <signal name="PrepareForSleep"><arg type="b"/></signal>
  </interface>
</node>
"""
NM_PATH = "/org/freedesktop/NetworkManager"
NM_IFACE = "org.freedesktop.NetworkManager"
LOGIN_PATH = "/org/freedesktop/login1"
LOGIN_IFACE = "org.freedesktop.login1.Manager"

with_nm = "--no-network-manager" not in sys.argv[1:]
state = {"State": 70, "Connectivity": 4}  # connected globally, full connectivity


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


folder = tempfile.mkdtemp(prefix="kuvertix-sysbus.")
socket_path = os.path.join(folder, "system_bus_socket")
with open(os.path.join(folder, "bus.conf"), "w") as f:
    f.write(CONFIG % socket_path)
daemon = subprocess.Popen(["dbus-daemon", "--nofork", "--nosyslog", "--print-address=1",
                           "--config-file=" + os.path.join(folder, "bus.conf")],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
address = daemon.stdout.readline().strip()
if not address:
    sys.exit("dbus-daemon did not start")

loop = GLib.MainLoop()
conn = Gio.DBusConnection.new_for_address_sync(
    address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
    Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)


def on_get(connection, sender, path, iface, prop):
    if prop in state:
        if prop == "State":
            say("READ State")
        return GLib.Variant("u", state[prop])
    return None


def on_call(connection, sender, path, iface, method, params, invocation):
    invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


conn.register_object(LOGIN_PATH, Gio.DBusNodeInfo.new_for_xml(LOGIN_XML).interfaces[0],
                     on_call, None, None)
names = ["org.freedesktop.login1"]
if with_nm:
    conn.register_object(NM_PATH, Gio.DBusNodeInfo.new_for_xml(NM_XML).interfaces[0],
                         on_call, on_get, None)
    names.append(NM_IFACE)
for name in names:
    reply = conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "RequestName",
                           GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"),
                           Gio.DBusCallFlags.NONE, -1, None)
    if reply.unpack()[0] != 1:
        sys.exit("could not own " + name)
say("ADDRESS " + address)
say("READY")


def command(line):
    words = line.split()
    if words == ["resume"] or words == ["suspend"]:
        conn.emit_signal(None, LOGIN_PATH, LOGIN_IFACE, "PrepareForSleep",
                         GLib.Variant("(b)", (words[0] == "suspend",)))
    elif len(words) == 2 and words[0] == "state" and with_nm:
        state["State"] = int(words[1])
        changed = {"State": GLib.Variant("u", state["State"])}
        conn.emit_signal(None, NM_PATH, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                         GLib.Variant("(sa{sv}as)", (NM_IFACE, changed, [])))
    else:
        say("UNKNOWN " + line.strip())
        return
    conn.flush_sync(None)
    say("SENT " + line.strip())


def on_stdin(channel, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    command(line)
    return True


GLib.io_add_watch(sys.stdin, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_stdin)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
try:
    loop.run()
finally:
    daemon.terminate()
    daemon.wait()
    shutil.rmtree(folder, ignore_errors=True)
