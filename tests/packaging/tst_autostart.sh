#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# kuvertix --autostart on|off: a valid per-user XDG autostart entry, written once, removed again.
. "$(dirname "$0")/../support/packaging.sh"
install_tree
# As GLib reads an entry (Debian's python3-gi, so the system's python): a key's value,
# unescaped; whether a desktop takes the entry or skips it (as it does when the program that
# TryExec names is not there).
key_value='import sys; from gi.repository import GLib
k = GLib.KeyFile(); k.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)
print(k.get_string("Desktop Entry", sys.argv[2]))'
taken='import sys, gi; gi.require_version("Gio", "2.0"); from gi.repository import Gio
try:
    Gio.DesktopAppInfo.new_from_filename(sys.argv[1]); print("taken")
except TypeError:  # the constructor gave NULL
    print("skipped")'
# A prefix with a blank, a dollar sign and a backslash: the entry's Exec must quote it.
odd=$tmp/'odd $dir\x'
mkdir -p "$odd" && cp -a "$prefix/." "$odd/"

for launcher in "$prefix/bin/kuvertix" "$odd/bin/kuvertix"; do
  fresh_home "home$RANDOM"
  entry=$HOME/.config/autostart/kuvertix.desktop
  check "off by default" bash -c "'$launcher' --autostart status | grep -q ausgeschaltet"
  status=0; "$launcher" --autostart status >/dev/null || status=$?
  check "off: status 1 ($status)" test "$status" = 1
  "$launcher" --autostart on >/dev/null
  check "on: entry written" test -f "$entry"
  check "on: desktop-file-validate" desktop-file-validate "$entry"
  # Exec, unescaped as a desktop environment does, names this launcher.
  exec_line=$(sed -n 's/^Exec=//p' "$entry")
  decoded=$(python3 "$(dirname "$0")/../support/exec_decode.py" "$exec_line")
  check "on: Exec starts this launcher ($exec_line)" test "$decoded" = "$launcher"
  try_exec=$(/usr/bin/python3 -c "$key_value" "$entry" TryExec)
  check "on: TryExec is this launcher ($try_exec)" test "$try_exec" = "$launcher"
  check "on: a desktop takes the entry" test "$(/usr/bin/python3 -c "$taken" "$entry")" = taken
  check "on: status" bash -c "'$launcher' --autostart status | grep -q eingeschaltet"
  status=0; "$launcher" --autostart status >/dev/null || status=$?
  check "on: status 0 ($status)" test "$status" = 0
  cp "$entry" "$tmp/first"
  "$launcher" --autostart on >/dev/null
  check "on twice: same entry" cmp -s "$entry" "$tmp/first"
  check "on twice: one file only" test "$(ls -A "$HOME/.config/autostart")" = kuvertix.desktop
  "$launcher" --autostart off >/dev/null
  check "off: entry removed" test ! -e "$entry"
  check "off twice: fine" "$launcher" --autostart off
done

# Once the launcher is gone (the package removed), the entry left behind does nothing.
fresh_home removed
"$odd/bin/kuvertix" --autostart on >/dev/null
rm -rf "$odd"
check "launcher gone: the desktop skips the entry" \
  test "$(/usr/bin/python3 -c "$taken" "$HOME/.config/autostart/kuvertix.desktop")" = skipped

# XDG_CONFIG_HOME is honoured; nothing goes system-wide.
fresh_home confighome
export XDG_CONFIG_HOME=$tmp/conf
"$prefix/bin/kuvertix" --autostart=on >/dev/null
check "XDG_CONFIG_HOME honoured" test -f "$XDG_CONFIG_HOME/autostart/kuvertix.desktop"
check "nothing under HOME/.config" test ! -e "$HOME/.config"
finish
