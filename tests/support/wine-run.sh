#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a Windows program under Wine in the prefix $WINEPREFIX, made on first use (once, also
# when several tests start together). Without Mono and Gecko: no installer dialogs.
# Under a private X server (DISPLAY set) the prefix's Wine processes are ended afterwards, so
# that none outlives that server; give such runs a prefix of their own.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the prefix}"
export WINEPREFIX WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    rm -rf "$WINEPREFIX"
    wineboot --init >/dev/null 2>&1
    wineserver --wait
  fi
) 9>"$WINEPREFIX.lock"
status=0
wine "$@" || status=$?
if [ -n "${DISPLAY:-}" ]; then
  wineserver --kill 2>/dev/null || true
fi
exit $status
