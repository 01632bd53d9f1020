#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a Windows program under Wine in the prefix $WINEPREFIX, made on first use (once, also
# when several tests start together). Without Mono and Gecko: no installer dialogs. Without
# winedbg: a crashing program ends at once instead of waiting for a debugger. Wine's windows
# are not managed: with no window manager every closed window would stall about 2 s.
#
#   wine-run.sh [--own-prefix] PROGRAM.exe [ARGS...]
#
# --own-prefix: the prefix is this run's alone (e.g. on a private X server): its Wine
# processes (Wine's desktop and tray among them) are ended afterwards, so that none outlives
# the run.
set -euo pipefail
own=
if [ "${1:-}" = --own-prefix ]; then
  own=1
  shift
fi
: "${WINEPREFIX:?WINEPREFIX must name the prefix}"
export WINEPREFIX WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    rm -rf "$WINEPREFIX"
    wineboot --init >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
    wineserver --wait
  fi
) 9>"$WINEPREFIX.lock"
status=0
wine "$@" || status=$?
if [ -n "$own" ]; then
  wineserver --kill 2>/dev/null || true
fi
exit $status
