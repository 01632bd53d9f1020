#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# kuvertix --autostart on|off: a valid per-user XDG autostart entry, written once, removed again.
. "$(dirname "$0")/../support/packaging.sh"
install_tree
# A prefix with a blank and a dollar sign: the entry's Exec must quote it.
odd=$tmp/'odd $dir'
mkdir -p "$odd" && cp -a "$prefix/." "$odd/"

for launcher in "$prefix/bin/kuvertix" "$odd/bin/kuvertix"; do
  fresh_home "home$RANDOM"
  entry=$HOME/.config/autostart/kuvertix.desktop
  check "off by default" bash -c "'$launcher' --autostart status | grep -q ausgeschaltet"
  "$launcher" --autostart on >/dev/null
  check "on: entry written" test -f "$entry"
  check "on: desktop-file-validate" desktop-file-validate "$entry"
  # Exec, unescaped as a desktop environment does, names this launcher.
  exec_line=$(sed -n 's/^Exec=//p' "$entry")
  decoded=$(python3 "$(dirname "$0")/../support/exec_decode.py" "$exec_line")
  check "on: Exec starts this launcher ($exec_line)" test "$decoded" = "$launcher"
  check "on: status" bash -c "'$launcher' --autostart status | grep -q eingeschaltet"
  cp "$entry" "$tmp/first"
  "$launcher" --autostart on >/dev/null
  check "on twice: same entry" cmp -s "$entry" "$tmp/first"
  check "on twice: one file only" test "$(ls -A "$HOME/.config/autostart")" = kuvertix.desktop
  "$launcher" --autostart off >/dev/null
  check "off: entry removed" test ! -e "$entry"
  check "off twice: fine" "$launcher" --autostart off
done

# XDG_CONFIG_HOME is honoured; nothing goes system-wide.
fresh_home confighome
export XDG_CONFIG_HOME=$tmp/conf
"$prefix/bin/kuvertix" --autostart=on >/dev/null
check "XDG_CONFIG_HOME honoured" test -f "$XDG_CONFIG_HOME/autostart/kuvertix.desktop"
check "nothing under HOME/.config" test ! -e "$HOME/.config"
finish
