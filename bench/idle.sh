#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Idle footprint: the program as a user has it (started through its launcher, default settings,
# no accounts, a test host that answers, a system bus) beside a bare Qt tray program
# (bench/bare_tray), both under Xvfb with a tray host. The system bus is a private one
# (tests/support/fake_system_bus.py: a dbus-daemon with a logind and a NetworkManager on it),
# as every desktop has one.
#
#   idle.sh [BUILD]
#
# Environment:
#   IDLE_SECONDS       measuring window in seconds (default 60; it holds the program's first
#                      check, which comes 60 s after the start)
#   IDLE_LONG_SECONDS  one more, longer window on the XEmbed tray (default 0: none)
#   IDLE_HOSTS         tray hosts, "trayer" (XEmbed) and/or "sni" (StatusNotifierItem through
#                      the fake watcher); default "trayer sni"; empty: none
#   IDLE_SETTLE        seconds between both icons being in the tray and the window (default 2)
#
# Each host gets two passes with a fresh pair of processes, so that both windows hold the
# first check: one reads the counters of /proc (strace would add its own context switches),
# one counts system calls with strace -f -c.
#
# The probe goes to the "http" port of the test host. Nothing may listen on port 80 of this
# machine's loopback (the tests expect "Keine Verbindung zum Server localhost" there), so the
# run has a network namespace of its own, where a listener on 127.0.0.1:80 answers the probe.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)

# One pass inside the X session: idle.sh --pass BUILD RESULTS NAME SECONDS MODE
if [ "${1:-}" = --pass ]; then
  build=$2 results=$3 name=$4 seconds=$5 mode=$6
  settle=${IDLE_SETTLE:-2}
  tools=${IDLE_TOOLS:-$build/bench}
  work=$(mktemp -d "${TMPDIR:-/tmp}/kuvertix-idle.XXXXXX")
  pids=()
  cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    rm -rf "$work"
  }
  trap cleanup EXIT

  # The system bus, for both programs.
  coproc BUS { exec /usr/bin/python3 "$top/tests/support/fake_system_bus.py"; } # python3-gi
  pids+=($BUS_PID)
  while read -r word rest <&"${BUS[0]}"; do
    [ "$word" = ADDRESS ] && export DBUS_SYSTEM_BUS_ADDRESS=$rest
    [ "$word" = READY ] && break
  done
  [ -n "${DBUS_SYSTEM_BUS_ADDRESS:-}" ] || { echo "idle.sh: no system bus" >&2; exit 1; }

  # kB values of /proc/PID/status and smaps_rollup; switches and CPU time summed over the
  # threads alive at the moment (a thread that begins and ends inside the window is missed).
  sample() { # pid prefix
    local pid=$1 p=$2 t vol=0 inv=0 v
    awk -v p="$p" '/^(VmRSS|VmHWM|RssAnon|RssFile|Threads):/ { print p $1 $2 }' "/proc/$pid/status" | tr -d : 
    awk -v p="$p" '/^Pss:/ { print p "Pss=" $2 } /^Private_(Clean|Dirty):/ { u += $2 }
      END { print p "uss=" u }' "/proc/$pid/smaps_rollup"
    for t in /proc/"$pid"/task/*/status; do
      v=$(awk '/^voluntary_ctxt_switches:/ { print $2 }' "$t" 2>/dev/null) && vol=$((vol + ${v:-0}))
      v=$(awk '/^nonvoluntary_ctxt_switches:/ { print $2 }' "$t" 2>/dev/null) && inv=$((inv + ${v:-0}))
    done
    echo "${p}vol=$vol"
    echo "${p}inv=$inv"
    # Time on a CPU in microseconds, summed over the threads (first field of schedstat: ns).
    cat /proc/"$pid"/task/*/schedstat 2>/dev/null | awk -v p="$p" '{ n += $1 } END { print p "cpu=" int(n / 1000) }'
  }
  fix() { sed -e 's/VmRSS/rss=/; s/VmHWM/hwm=/; s/RssAnon/anon=/; s/RssFile/file=/; s/Threads/threads=/'; }

  # The sound pass: two programs (a wave and a MIDI sound) beside the bare tray program.
  sound_pass() {
    local kinds=(wav mid) k d pid deadline
    local -A pid_of
    # The POP3 server: every login finds one message.
    python3 - "$work/pop3.ready" <<'EOF' &
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 110))
s.listen(16)
open(sys.argv[1], "w").close()
while True:
    c, _ = s.accept()
    f = c.makefile("rwb", buffering=0)
    f.write(b"+OK ready\r\n")
    for line in f:
        verb = line.split(b" ")[0].strip().upper()
        f.write(b"+OK 1 100\r\n" if verb == b"STAT" else b"+OK\r\n")
        if verb == b"QUIT":
            break
    c.close()
EOF
    pids+=($!)
    # The sounds: 1.5 s of a 440 Hz sine; one MIDI piano note of about a second.
    python3 - "$work/post.wav" <<'EOF'
import math, struct, sys
rate, n = 22050, 22050 * 3 // 2
data = b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * 440 * i / rate))) for i in range(n))
open(sys.argv[1], "wb").write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
    struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16) + b"data" +
    struct.pack("<I", len(data)) + data)
EOF
    printf 'MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0\x10\0\xc0\0\0\x90\x3c\x64\x81\x40\x80\x3c\x40\0\xff\x2f\0' \
      >"$work/post.mid"
    mkdir -m 700 "$work/bare"
    cp "$top/resources/MailClose.ico" "$top/resources/MailOpen.ico" "$work/bare/"
    # Each program a user of its own: settings (sound on), accounts, runtime directory.
    for k in "${kinds[@]}"; do
      d=$work/$k
      mkdir -p "$d/config/Lindenhaus"
      mkdir -m 700 -p "$d/data/Kuvertix"
      mkdir -m 700 "$d/runtime"
      printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Lindenhaus\\Kuvertix]\r\n"Testserver"="127.0.0.1"\r\n"AudioAn"=dword:00000001\r\n"Audiodatei"="%s"\r\n' \
        "$work/post.$k" >"$d/config/Lindenhaus/Kuvertix.reg"
      chmod 600 "$d/config/Lindenhaus/Kuvertix.reg"
      XDG_CONFIG_HOME=$d/config "$tools/write_accounts" "$d/data/Kuvertix/Kuvertix.cds" 127.0.0.1 bench geheim
    done
    deadline=$((SECONDS + 20))
    until [ -e "$work/listener.ready" ] && [ -e "$work/pop3.ready" ]; do
      [ $SECONDS -lt $deadline ] || { echo "idle.sh: no listeners on 127.0.0.1" >&2; exit 1; }
      sleep 0.05
    done

    (cd "$work/bare" && exec "$build/bench/bare_tray") >"$work/bare.log" 2>&1 &
    pids+=($!); local pid_bare=$!
    for k in "${kinds[@]}"; do
      d=$work/$k
      (HOME=$d XDG_DATA_HOME=$d/data XDG_CONFIG_HOME=$d/config XDG_RUNTIME_DIR=$d/runtime \
        SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$d/samples.raw exec "$build/kuvertix-launcher") \
        >"$work/$k.log" 2>&1 &
      pids+=($!); pid_of[$k]=$!
    done
    alive() {
      for pid in $pid_bare "${pid_of[@]}"; do
        kill -0 "$pid" 2>/dev/null || { echo "idle.sh: a program ended" >&2; cat "$work"/*.log >&2; exit 1; }
      done
    }
    all_in_tray() {
      case "$KUVERTIX_TEST_TRAY_HOST" in
        trayer)
          local tree
          tree=$(xwininfo -root -tree 2>/dev/null) || return 1
          [ "$(grep -cE '"kuvertix": \("kuvertix" "kuvertix"\)' <<<"$tree")" -ge 2 ] &&
            grep -qE '"bare_tray": \("bare_tray" "bare_tray"\)' <<<"$tree" ;;
        sni) [ "$(grep -c '^ITEM ' "$KUVERTIX_TEST_SNI_LOG")" -ge 3 ] ;;
      esac
    }
    deadline=$((SECONDS + 60))
    until all_in_tray; do
      alive
      [ $SECONDS -lt $deadline ] || { echo "idle.sh: icons not in the tray" >&2; cat "$work"/*.log >&2; exit 1; }
      sleep 0.05
    done
    sleep "$settle"
    out="$results/$name.sound"
    { sample $pid_bare b0_; for k in "${kinds[@]}"; do sample "${pid_of[$k]}" "${k}0_"; done; } | fix >"$out"
    # The first check comes a minute after the start and finds mail; the sound plays to its
    # end in a player process, which is gone again after it.
    played() {
      local k
      for k in "${kinds[@]}"; do
        [ -s "$work/$k/samples.raw" ] || return 1
        [ -z "$(cat /proc/"${pid_of[$k]}"/task/*/children 2>/dev/null | tr -d ' \n')" ] || return 1
      done
    }
    deadline=$((SECONDS + 150))
    until played; do
      alive
      [ $SECONDS -lt $deadline ] || { echo "idle.sh: no sound after the first check" >&2; cat "$work"/*.log >&2; exit 1; }
      sleep 0.2
    done
    sleep "$settle"
    { sample $pid_bare b1_; for k in "${kinds[@]}"; do sample "${pid_of[$k]}" "${k}1_"; done; } | fix >>"$out"
    for k in "${kinds[@]}"; do
      echo "${k}_samples=$(stat -c %s "$work/$k/samples.raw")" >>"$out"
      echo "${k}_maps_sdl=$(grep -c 'libSDL2' /proc/"${pid_of[$k]}"/maps || true)" >>"$out"
    done
    alive
  }

  # The test host: accepts each probe and closes it, one line per connection.
  python3 - "$work/listener.log" "$work/listener.ready" <<'EOF' &
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 80))
s.listen(16)
open(sys.argv[2], "w").close()
with open(sys.argv[1], "a", buffering=1) as log:
    while True:
        c, _ = s.accept()
        c.close()
        log.write("probe\n")
EOF
  pids+=($!)

  if [ "$mode" = sound ]; then
    sound_pass
    exit 0
  fi

  # Default settings but the test host; no accounts (the accounts file is made at start).
  mkdir -p "$XDG_CONFIG_HOME/Lindenhaus"
  printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Lindenhaus\\Kuvertix]\r\n"Testserver"="127.0.0.1"\r\n' \
    >"$XDG_CONFIG_HOME/Lindenhaus/Kuvertix.reg"
  chmod 600 "$XDG_CONFIG_HOME/Lindenhaus/Kuvertix.reg"
  # The bare tray's working directory prepared as the launcher prepares the program's.
  mkdir -m 700 "$work/bare"
  cp "$top/resources/MailClose.ico" "$top/resources/MailOpen.ico" "$work/bare/"

  deadline=$((SECONDS + 20))
  until [ -e "$work/listener.ready" ]; do
    [ $SECONDS -lt $deadline ] || { echo "idle.sh: no listener on 127.0.0.1:80" >&2; exit 1; }
    sleep 0.05
  done

  (cd "$work/bare" && exec "$build/bench/bare_tray") >"$work/bare.log" 2>&1 &
  pids+=($!); pid_bare=$!
  (XDG_DATA_HOME=$work/data exec "$build/kuvertix-launcher") >"$work/kuvertix.log" 2>&1 &
  pids+=($!); pid_kuvertix=$!

  in_tray() {
    case "$KUVERTIX_TEST_TRAY_HOST" in
      trayer)
        local tree
        tree=$(xwininfo -root -tree 2>/dev/null) || return 1
        grep -qE '"kuvertix": \("kuvertix" "kuvertix"\)' <<<"$tree" &&
          grep -qE '"bare_tray": \("bare_tray" "bare_tray"\)' <<<"$tree" ;;
      sni) [ "$(grep -c '^ITEM ' "$KUVERTIX_TEST_SNI_LOG")" -ge 2 ] ;;
    esac
  }
  deadline=$((SECONDS + 60))
  until in_tray && [ -s "$work/data/Kuvertix/Kuvertix.cds" ]; do
    for p in $pid_bare $pid_kuvertix; do
      kill -0 "$p" 2>/dev/null || { echo "idle.sh: a program ended at start" >&2; cat "$work"/*.log >&2; exit 1; }
    done
    [ $SECONDS -lt $deadline ] || { echo "idle.sh: icons not in the tray" >&2; cat "$work"/*.log >&2; exit 1; }
    sleep 0.05
  done
  sleep "$settle"

  out="$results/$name.$mode"
  probes0=$(wc -l <"$work/listener.log" 2>/dev/null || echo 0)
  if [ "$mode" = counters ]; then
    { sample $pid_kuvertix k0_; sample $pid_bare b0_; } | fix >"$out"
    sleep "$seconds"
    { sample $pid_kuvertix k1_; sample $pid_bare b1_; } | fix >>"$out"
  else
    timeout -s INT "$seconds" strace -f -c -q -o "$work/strace.kuvertix" -p $pid_kuvertix &
    s1=$!
    timeout -s INT "$seconds" strace -f -c -q -o "$work/strace.bare" -p $pid_bare &
    s2=$!
    wait $s1 $s2 || true
    for w in kuvertix bare; do
      cp "$work/strace.$w" "$results/$name.strace.$w"
    done
    : >"$out"
  fi
  probes1=$(wc -l <"$work/listener.log" 2>/dev/null || echo 0)
  echo "probes=$((probes1 - probes0))" >>"$out"
  for p in $pid_bare $pid_kuvertix; do
    kill -0 "$p" 2>/dev/null || { echo "idle.sh: a program ended in the window" >&2; cat "$work"/*.log >&2; exit 1; }
  done
  # A failure box in the window would spoil the figures: say so.
  for id in $(xdotool search --onlyvisible --pid "$pid_kuvertix" 2>/dev/null); do
    if xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q DIALOG; then
      echo "box=open" >>"$out"
      break
    fi
  done
  exit 0
fi

build=$(cd "${1:-build}" && pwd)
export IDLE_TOOLS=${IDLE_TOOLS:-$build/bench}
for f in "$build/kuvertix" "$build/kuvertix-launcher" "$build/bench/bare_tray" "$IDLE_TOOLS/write_accounts"; do
  [ -x "$f" ] || { echo "missing $f: build first" >&2; exit 1; }
done
command -v strace >/dev/null || { echo "strace missing: run scripts/install-deps.sh" >&2; exit 1; }
seconds=${IDLE_SECONDS:-60}
long=${IDLE_LONG_SECONDS:-0}
hosts=${IDLE_HOSTS-trayer sni}
sound_host=${IDLE_SOUND_HOST:-trayer}

results=$(mktemp -d "${TMPDIR:-/tmp}/kuvertix-idle-results.XXXXXX")
trap 'rm -rf "$results"' EXIT

# A private network namespace (as root, else as a mapped root in a user namespace).
netns=()
if unshare -n true 2>/dev/null; then netns=(unshare -n)
elif unshare -rn true 2>/dev/null; then netns=(unshare -rn)
else echo "idle.sh: no network namespace (unshare -n): cannot give the probe a test host" >&2; exit 1
fi

pass() { # host name seconds mode
  "${netns[@]}" -- bash -c 'ip link set lo up && exec "$@"' _ \
    bash "$top/tests/support/with-xvfb-tray.sh" --host "$1" -- \
    bash "$here/idle.sh" --pass "$build" "$results" "$2" "$3" "$4"
}

runs=()
for h in $hosts; do
  pass "$h" "$h" "$seconds" counters
  pass "$h" "$h" "$seconds" strace
  runs+=("$h:$seconds")
done
if [ "$long" -gt 0 ]; then
  pass trayer trayer-long "$long" counters
  runs+=("trayer-long:$long")
fi
if [ "$sound_host" != none ]; then
  pass "$sound_host" "sound-$sound_host" 0 sound
  runs+=("sound-$sound_host:0")
fi

python3 - "$results" "${runs[@]}" <<'EOF'
import os, re, sys
results, runs = sys.argv[1], sys.argv[2:]
TARGET = 1.10

def values(path):
    d = {}
    if os.path.exists(path):
        for line in open(path):
            k, _, v = line.strip().partition("=")
            d[k] = v
    return d

def strace(path):
    # strace -c: the "total" line holds the calls and errors; rows give per-call counts.
    total, rows = 0, []
    if not os.path.exists(path):
        return None, []
    for line in open(path):
        f = line.split()
        if not f or f[0].startswith(("%", "-")):
            continue
        if f[-1] == "total":
            total = int(f[3])
        elif len(f) >= 5 and re.match(r"^[\d.]+$", f[0]):
            rows.append((int(f[3]), f[-1]))
    rows.sort(reverse=True)
    return total, rows

def sound(name):
    c = values(os.path.join(results, name + ".sound"))
    host = "XEmbed (trayer)" if name.endswith("trayer") else "StatusNotifierItem (fake watcher)"
    print(f"\nIdle before and after a played sound, tray host {host}")
    print(f"  {'':34} {'kuvertix':>10} {'bare_tray':>10} {'ratio':>7}")
    worst = 0.0
    for label, kind, moment in [("VmRSS before any sound (kB)", "wav", "0"),
                                ("VmRSS after a wave sound (kB)", "wav", "1"),
                                ("VmRSS after a MIDI sound (kB)", "mid", "1"),
                                ("VmHWM after a wave sound (kB)", "wav", "1h"),
                                ("VmHWM after a MIDI sound (kB)", "mid", "1h"),
                                ("USS after a MIDI sound (kB)", "mid", "1u")]:
        key = {"0": "0_rss", "1": "1_rss", "1h": "1_hwm", "1u": "1_uss"}[moment]
        bkey = {"0": "b0_rss", "1": "b1_rss", "1h": "b1_hwm", "1u": "b1_uss"}[moment]
        kv, bv = int(c[kind + key]), int(c[bkey])
        ratio = kv / bv
        if moment in ("0", "1"):
            worst = max(worst, ratio)
        print(f"  {label:34} {kv:>10} {bv:>10} {ratio:7.2f}")
    for kind in ("wav", "mid"):
        print(f"  {kind}: samples written by the player {c.get(kind + '_samples', '?')} bytes; "
              f"sound libraries mapped in the program: {'no' if c.get(kind + '_maps_sdl') == '0' else 'YES'}")
    verdict = "met" if worst <= TARGET else "NOT met"
    print(f"  RSS kuvertix / bare_tray, worst of before and after = {worst:.2f}  (target <= {TARGET:.2f}: {verdict})")

for run in runs:
    name, seconds = run.rsplit(":", 1)
    if name.startswith("sound-"):
        sound(name)
        continue
    c = values(os.path.join(results, name + ".counters"))
    s = values(os.path.join(results, name + ".strace"))
    host = "XEmbed (trayer)" if name.startswith("trayer") else "StatusNotifierItem (fake watcher)"
    print(f"\nIdle {seconds} s, tray host {host}")
    print(f"  {'':34} {'kuvertix':>10} {'bare_tray':>10} {'ratio':>7}")
    def row(label, key, end=True, ratio=False, fmt="{:>10}"):
        pre = "1_" if end else ""
        kv, bv = int(c["k" + pre + key]), int(c["b" + pre + key])
        r = f"{kv / bv:7.2f}" if ratio and bv else ""
        print(f"  {label:34} {kv:>10} {bv:>10} {r}")
        return kv, bv
    def delta(label, keys, unit=""):
        kv = sum(int(c["k1_" + k]) - int(c["k0_" + k]) for k in keys)
        bv = sum(int(c["b1_" + k]) - int(c["b0_" + k]) for k in keys)
        print(f"  {label:34} {kv:>10} {bv:>10}")
    kr, br = row("VmRSS at the end (kB)", "rss", ratio=True)
    row("VmHWM (kB)", "hwm", ratio=True)
    row("PSS (kB)", "Pss", ratio=True)
    row("USS, pages of its own (kB)", "uss", ratio=True)
    row("  RssAnon (kB)", "anon", ratio=True)
    row("  RssFile (kB)", "file", ratio=True)
    row("threads at the end", "threads")
    delta("context switches, voluntary", ["vol"])
    delta("context switches, involuntary", ["inv"])
    delta("CPU time in the window (µs)", ["cpu"])
    if s or not name.endswith("long"):
        kt, krows = strace(os.path.join(results, name + ".strace.kuvertix"))
        bt, brows = strace(os.path.join(results, name + ".strace.bare"))
        if kt is not None:
            print(f"  {'system calls (strace -f -c)':34} {kt:>10} {bt:>10}")
            print("    kuvertix: " + ", ".join(f"{n} {x}" for x, n in krows[:6]))
            print("    bare:     " + ", ".join(f"{n} {x}" for x, n in brows[:6]))
    print(f"  probes answered in the window: {c.get('probes', '?')} (syscall pass: {s.get('probes', '?')})")
    if "box" in c or "box" in s:
        print("  WARNING: a message box of the program was open at the end of a window")
    ratio = kr / br
    verdict = "met" if ratio <= TARGET else "NOT met"
    print(f"  RSS kuvertix / bare_tray = {ratio:.2f}  (target <= {TARGET:.2f}: {verdict})")
EOF
