#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command on a private X server (Xvfb) with a tray host, in a throw-away home.
#
#   with-xvfb-tray.sh [--host trayer|sni|none] [--late SECONDS] [--size WxH] [--notifications]
#                     -- COMMAND [ARGS...]
#
#   --host trayer  an XEmbed tray (trayer, top left edge); no session bus
#                  (DBUS_SESSION_BUS_ADDRESS=disabled:)
#   --host sni     a private session bus (dbus-run-session) with the fake StatusNotifierWatcher
#                  (fake_sni_watcher.py); no XEmbed tray
#   --host none    neither (default: trayer)
#   --late N       start the host N seconds after COMMAND instead of before it
#   --notifications  a private session bus (with any host) with the fake desktop notification
#                  service (fake_notification_service.py)
#
# COMMAND sees DISPLAY, QT_QPA_PLATFORM=xcb, HOME and XDG_* in a temporary folder, and
#   KUVERTIX_TEST_TRAY_HOST  trayer, sni or none
#   KUVERTIX_TEST_TRAY_LATE  the --late value (0 when the host was there first)
#   KUVERTIX_TEST_SNI_LOG    (sni) the watcher's log: READY, ITEM <bus name> <path>, GONE ...
#   KUVERTIX_TEST_NOTIFY_LOG (--notifications) the notification service's log: READY,
#                            NOTIFY <json> ...
# The exit status is COMMAND's. Everything started here is stopped at the end.
set -euo pipefail

host=trayer late=0 size=1024x768 notifications=
while [ $# -gt 0 ]; do
  case "$1" in
    --host) host=$2; shift 2 ;;
    --late) late=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --notifications) notifications=1; shift ;;
    --) shift; break ;;
    *) echo "with-xvfb-tray.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || { echo "with-xvfb-tray.sh: no command" >&2; exit 2; }
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The D-Bus host and the notification service need their own session bus: run again inside one.
if { [ "$host" = sni ] || [ -n "$notifications" ]; } && [ -z "${KUVERTIX_IN_PRIVATE_BUS:-}" ]; then
  export KUVERTIX_IN_PRIVATE_BUS=1
  exec dbus-run-session -- "$0" --host "$host" --late "$late" --size "$size" \
    ${notifications:+--notifications} -- "$@"
fi
[ "$host" = sni ] || [ -n "$notifications" ] || export DBUS_SESSION_BUS_ADDRESS=disabled:

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kuvertix-x.XXXXXX")
pids=()
cleanup() {
  local p
  [ -s "$tmp/host.pid" ] && pids+=("$(cat "$tmp/host.pid")")
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$tmp/home" "$tmp/run" "$tmp/config" "$tmp/data" "$tmp/cache"
chmod 700 "$tmp/run"
export HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run XDG_CONFIG_HOME=$tmp/config \
  XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY SESSION_MANAGER

# Bounded wait for a condition (no fixed sleep stands for the condition).
wait_for() { # seconds command...
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}

Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
pids+=($!)
wait_for 20 test -s "$tmp/display" || { echo "Xvfb did not start" >&2; cat "$tmp/xvfb.log" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$tmp/display")

start_host() {
  case "$host" in
    trayer)
      trayer --edge top --align left --widthtype request --height 24 --SetDockType true \
        --SetPartialStrut true --expand true --transparent false >"$tmp/trayer.log" 2>&1 &
      echo $! >"$tmp/host.pid" ;;
    sni)
      /usr/bin/python3 "$here/fake_sni_watcher.py" "$KUVERTIX_TEST_SNI_LOG" &
      echo $! >"$tmp/host.pid" ;;
  esac
}
if [ -n "$notifications" ]; then
  export KUVERTIX_TEST_NOTIFY_LOG=$tmp/notify.log
  : >"$KUVERTIX_TEST_NOTIFY_LOG"
  /usr/bin/python3 "$here/fake_notification_service.py" "$KUVERTIX_TEST_NOTIFY_LOG" &
  pids+=($!)
  wait_for 20 grep -q READY "$KUVERTIX_TEST_NOTIFY_LOG" ||
    { echo "notification service did not start" >&2; exit 1; }
fi
export KUVERTIX_TEST_TRAY_HOST=$host KUVERTIX_TEST_TRAY_LATE=$late
if [ "$host" = sni ]; then
  export KUVERTIX_TEST_SNI_LOG=$tmp/sni.log
  : >"$KUVERTIX_TEST_SNI_LOG"
fi
if [ "$host" != none ]; then
  if [ "$late" = 0 ]; then
    start_host
    case "$host" in
      # The program waits for the XEmbed tray's selection itself.
      trayer) ;;
      sni) wait_for 20 grep -q READY "$KUVERTIX_TEST_SNI_LOG" || { echo "watcher did not start" >&2; exit 1; } ;;
    esac
  else
    ( sleep "$late"; start_host; wait ) &
    pids+=($!)
  fi
fi

status=0
"$@" || status=$?
exit $status
