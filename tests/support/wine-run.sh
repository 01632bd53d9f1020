#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a Windows program under Wine in the prefix $WINEPREFIX, made on first use from a
# template prefix (once, also when several tests start together). Without Mono and Gecko: no
# installer dialogs. Without winedbg: a crashing program ends at once instead of waiting for a
# debugger. Wine's windows are not managed: with no window manager every closed window would
# stall about 2 s.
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
# Every prefix is a copy of one template made once per build folder: Wine's own programs and
# libraries (nearly all of a prefix's 700 MB) are hard links to the template's, since nothing
# writes them; every other file (the registry among them) is a copy of its own.
template="$(dirname "$WINEPREFIX")/wineprefix-template"
(
  flock 9
  if [ ! -f "$template/system.reg" ]; then
    rm -rf "$template"
    WINEPREFIX="$template" wineboot --init >/dev/null 2>&1
    WINEPREFIX="$template" wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
      >/dev/null 2>&1
    WINEPREFIX="$template" wineserver --wait
  fi
) 9>"$template.lock"
(
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    rm -rf "$WINEPREFIX" "$WINEPREFIX.new"
    cp -al "$template" "$WINEPREFIX.new"
    find "$WINEPREFIX.new" -type f ! \( -iname '*.dll' -o -iname '*.exe' -o -iname '*.drv' \
      -o -iname '*.sys' -o -iname '*.ocx' -o -iname '*.acm' -o -iname '*.cpl' -o -iname '*.tlb' \) \
      -print0 | while IFS= read -r -d '' file; do
      cp -p "$file" "$file.copy" && mv -f "$file.copy" "$file"
    done
    mv "$WINEPREFIX.new" "$WINEPREFIX"
  fi
) 9>"$WINEPREFIX.lock"
status=0
wine "$@" || status=$?
if [ -n "$own" ]; then
  wineserver --kill 2>/dev/null || true
fi
exit $status
