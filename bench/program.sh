#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program as a user's desktop runs it: started through its launcher, under Xvfb with
# the XEmbed tray host (trayer) and with a system bus (a private dbus-daemon with a fake logind
# and NetworkManager on it, tests/support/fake_system_bus.py). Beside it, in the same run:
# the bare Qt tray (bench/bare_tray), the minimal C client (plain, TLS, TLS resuming) and
# Python's poplib, against one fast POP3 server (bench/pop3_fast_server).
#
#   program.sh [BUILD]
#
# Figures:
#   exec to docked icon   launcher start to the tray host's taking the icon (bench/dock_wait),
#                         beside the bare tray; medians of DOCK_RUNS interleaved runs
#   CPU per account       the program's CPU time for a check (resume signal, probe, poll), the
#                         best of PROGRAM_ROUNDS checks, per account from two sizes in one
#                         run, so start-up and the probe fall out; plain and TLS
#   scale                 the same per account from 100 accounts up to each of PROGRAM_SCALE,
#                         from the median check of each size (a check of 100,000 accounts
#                         lasts half a minute and cannot be a lucky one); beside it the C
#                         client waiting in poll() over the same sizes (a round right after
#                         each check): what grows for any client at that size shows in both
#   TLS handshakes        what each TLS client negotiated (version, cipher, key exchange group)
#                         and how many of its handshakes resumed, as the server counted them:
#                         a ratio means something only between clients that did the same work
#
# Environment: PROGRAM_SCALE (default "100 1000 10000 100000"), PROGRAM_TLS (default
# "100 1000"), DOCK_RUNS (default 11), CLIENT_ROUNDS (default 5), PROGRAM_ROUNDS (checks per
# program, default CLIENT_ROUNDS; the best counts, as for the clients); PROGRAM_PERF=DIR keeps a
# profile of each size's first check there (perf record; perf report -i DIR/plain1000.perf;
# call graphs from DWARF, as the binaries have no frame pointers: PROGRAM_PERF_CALLS=fp or
# "dwarf,SIZE" to change that, PROGRAM_PERF_HZ the rate), and PROGRAM_STRACE=DIR its system
# calls (strace -c); that check then doesn't count. PROGRAM_B=BUILD measures another build's
# program beside this one (A/B): each round then starts each build's program afresh, in turn,
# before the references' round, and the figures of B follow this build's.
# PROGRAM_PIN="CLIENT SERVER" (default: the last two CPUs the run may use, when it may use four
# or more; "none" for no pinning) puts the program's checks and the reference clients on one CPU
# and the server on another.
# PROGRAM_WHY=0 leaves out the last part, where the plain poll's cost goes: system calls per
# account, the program's and the minimal client's (strace of one more check at the first two
# sizes); the floor, the C client waiting in poll() on as many descriptors as the program's
# loop waits on; and, where perf is installed, a profile of one more check at the second size.
#
# The probe goes to the "http" port: the run has a network namespace of its own, with a
# listener on 127.0.0.1:80 (nothing may listen there on the machine itself).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)

if [ "${1:-}" = --inside ]; then
  build=$2 results=$3
  scale=${PROGRAM_SCALE-100 1000 10000 100000}
  tls_sizes=${PROGRAM_TLS-100 1000}
  dock_runs=${DOCK_RUNS:-11}
  rounds=${CLIENT_ROUNDS:-5}
  program_rounds=${PROGRAM_ROUNDS:-$rounds}
  builds=("$build") tags=("")
  if [ -n "${PROGRAM_B:-}" ]; then builds+=("$PROGRAM_B") tags+=("@B"); fi
  # The program's checks and every reference client on one CPU, the server on another: where
  # the scheduler puts the two decides a good part of the cost, so both sides get the same.
  client_cpu= client_pin=() server_pin=()
  pin=${PROGRAM_PIN-auto}
  if [ "$pin" = auto ]; then
    cpus=$(taskset -cp $$ | sed 's/.*: //' | tr ',' '\n' |
      awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); c++) print c }')
    pin=; [ "$(wc -l <<<"$cpus")" -ge 4 ] && pin="$(tail -1 <<<"$cpus") $(tail -2 <<<"$cpus" | head -1)"
  fi
  if [ -n "$pin" ] && [ "$pin" != none ]; then
    read -r client_cpu server_cpu <<<"$pin"
    client_pin=(taskset -c "$client_cpu") server_pin=(taskset -c "$server_cpu")
  fi
  work=$(mktemp -d "${TMPDIR:-/tmp}/kuvertix-program.XXXXXX")
  pids=()
  cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    [ -n "${BUS_PID:-}" ] && { exec {BUS[1]}>&- || true; }
    [ -n "${SERVER_PID:-}" ] && { exec {server_in}>&- || true; }
    wait 2>/dev/null || true
    rm -rf "$work"
  }
  trap cleanup EXIT
  out=$results/figures
  : >"$out"

  # The system bus, as on every desktop.
  coproc BUS { exec /usr/bin/python3 "$top/tests/support/fake_system_bus.py"; } # python3-gi: the system's python
  address=
  while read -r word rest <&"${BUS[0]}"; do
    [ "$word" = ADDRESS ] && address=$rest
    [ "$word" = READY ] && break
  done
  [ -n "$address" ] || { echo "program.sh: no system bus" >&2; exit 1; }
  export DBUS_SYSTEM_BUS_ADDRESS=$address
  bus() { # command: sent, and its SENT line read back
    local line
    echo "$1" >&"${BUS[1]}"
    while read -r line <&"${BUS[0]}"; do [ "$line" = "SENT $1" ] && return 0; done
    return 1
  }

  # The test host of the probe.
  python3 - "$work/listener.ready" <<'EOF' &
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 80))
s.listen(64)
open(sys.argv[1], "w").close()
while True:
    c, _ = s.accept()
    c.close()
EOF
  pids+=($!)

  bash "$top/tests/support/test-certs.sh" "$work/certs" >/dev/null
  count=$work/served
  # The server runs until its input ends (a FIFO held open here; one coprocess is the bus).
  mkfifo "$work/server.in"
  ${server_pin[@]+"${server_pin[@]}"} "$build/bench/pop3_fast_server" "$work/certs/localhost.pem" "$work/certs/localhost.key" "$count" \
    <"$work/server.in" >"$work/server.out" &
  SERVER_PID=$!
  exec {server_in}>"$work/server.in"
  until [ -s "$work/server.out" ]; do kill -0 "$SERVER_PID" || exit 1; sleep 0.02; done
  read -r port tls_port <"$work/server.out"
  served() { local c; c=$(head -n 1 "$count" 2>/dev/null || true); echo "${c:-0}"; }
  # What the TLS handshakes of one client negotiated: the server's tally (lines "tls VERSION
  # CIPHER GROUP full|resumed N" after the count) against the one kept before the client ran.
  tally() { { echo tally; tail -n +2 "$count" 2>/dev/null || true; } >"$work/tally.$1"; } # never empty: awk's NR == FNR
  negotiated() { # who accounts before-name
    tally after
    awk -v who="$1" -v n="$2" 'NR == FNR { was[$2 " " $3 " " $4 " " $5] = $6; next }
      $1 == "tls" && $6 > was[$2 " " $3 " " $4 " " $5] {
        printf "negotiated %s %d %s %s %s %s %d\n", who, n, $2, $3, $4, $5, $6 - was[$2 " " $3 " " $4 " " $5] }' \
      "$work/tally.$3" "$work/tally.after" >>"$out"
  }
  # Waits until the server has counted N more connections (its count follows the client's end).
  counted() { # served-before connections
    local i
    for ((i = 0; i < 500; i++)); do [ "$(served)" -ge $(($1 + $2)) ] && return 0; sleep 0.01; done
    return 1
  }
  until [ -e "$work/listener.ready" ]; do sleep 0.02; done

  # Time on a CPU in microseconds, summed over the threads alive now.
  cpu_of() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ n += $1 } END { print int(n / 1000) }'; }
  # Waits for a process to end, at most $2 seconds.
  gone() { local i; for ((i = 0; i < $2 * 50; i++)); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.02; done; return 1; }

  # A user of their own: settings with the test host; N accounts on SERVER (none for 0).
  user() { # name accounts server
    local home=$work/$1
    mkdir -p "$home/.config/Lindenhaus"
    mkdir -m 700 -p "$home/.local/share/Kuvertix" "$home/runtime"
    printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Lindenhaus\\Kuvertix]\r\n"Testserver"="127.0.0.1"\r\n' \
      >"$home/.config/Lindenhaus/Kuvertix.reg"
    chmod 600 "$home/.config/Lindenhaus/Kuvertix.reg"
    if [ "$2" -gt 0 ]; then
      XDG_CONFIG_HOME=$home/.config "$build/bench/write_accounts" \
        "$home/.local/share/Kuvertix/Kuvertix.cds" "$3" user bench "$2"
    fi
  }
  # Starts a program of a user through dock_wait, in DIR (default: the user's home); sets
  # $ms (exec to docked) and $pid.
  start() { # name program [dir]
    local home=$work/$1 word
    (cd "${3:-$home}" && HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
      XDG_RUNTIME_DIR=$home/runtime SSL_CERT_FILE=$work/certs/ca.pem \
      exec "$build/bench/dock_wait" 120000 "$2") >"$home/dock" 2>>"$home/stderr" || true
    read -r word ms pid <"$home/dock" || true
    [ "$word" = docked ] || { echo "program.sh: $1 ($2) did not dock" >&2; cat "$home/stderr" >&2; exit 1; }
    pids+=("$pid")
  }
  stop() { kill -TERM "$1" 2>/dev/null || true; gone "$1" 30 || kill -KILL "$1" 2>/dev/null || true; }

  # Exec to docked: the program through the launcher, the program itself in the folder the
  # launcher made, the bare tray; interleaved.
  # Icons in place, as at every start but a user's first.
  user dock 0 -
  user bare 0 -
  cp "$top/resources/MailClose.ico" "$top/resources/MailOpen.ico" "$work/bare/"
  cp "$top/resources/MailClose.ico" "$top/resources/MailOpen.ico" "$work/dock/.local/share/Kuvertix/"
  for ((r = 0; r < dock_runs; r++)); do
    start dock "$build/kuvertix-launcher"; echo "dock launcher $ms" >>"$out"; stop "$pid"
    start dock "$build/kuvertix" "$work/dock/.local/share/Kuvertix"; echo "dock direct $ms" >>"$out"; stop "$pid"
    start bare "$build/bench/bare_tray"; echo "dock bare $ms" >>"$out"; stop "$pid"
  done

  # Waits for the poll the resume signal started to end: N more logins served.
  polled() { # name accounts served-before
    local deadline=$((SECONDS + 120 + $2 / 200))
    until [ "$(served)" -ge $(($3 + $2)) ]; do
      kill -0 "$pid" 2>/dev/null || { echo "program.sh: $1 ended" >&2; cat "$work/$1/stderr" >&2; exit 1; }
      [ $SECONDS -lt $deadline ] || { echo "program.sh: $1: the poll did not end" >&2; cat "$work/$1/stderr" >&2; exit 1; }
      sleep 0.05
    done
    sleep 0.5 # the poll's end: the tip and the icon
  }
  # One check of the running program ($pid): its CPU time from the resume signal to the
  # poll's end, as "program KIND[@B] N MICROSECONDS".
  check_round() { # name accounts kind tag round
    local c0 t0 t1 perf= tracer=
    c0=$(served)
    tally before
    t0=$(cpu_of "$pid")
    # PROGRAM_PERF=DIR: a profile of the first check (perf record), for the figures' why.
    if [ -n "${PROGRAM_PERF:-}" ] && [ "$5" = 0 ]; then
      perf record -q -F ${PROGRAM_PERF_HZ:-4000} --call-graph "${PROGRAM_PERF_CALLS:-dwarf,16384}" -p "$pid" -o "$PROGRAM_PERF/$1$4.perf" 2>/dev/null &
      perf=$!
      sleep 0.3
    fi
    # PROGRAM_STRACE=DIR: the system calls of the first check (strace -c).
    if [ -n "${PROGRAM_STRACE:-}" ] && [ "$5" = 0 ]; then
      strace -f -c -q -o "$PROGRAM_STRACE/$1$4.strace" -p "$pid" &
      tracer=$!
      sleep 0.3
    fi
    bus resume
    polled "$1" "$2" "$c0"
    t1=$(cpu_of "$pid")
    if [ -n "$perf" ]; then kill -INT "$perf"; wait "$perf" || true; fi
    if [ -n "$tracer" ]; then kill -INT "$tracer"; wait "$tracer" || true; fi
    [ "$3" = tls ] && negotiated "program$4" "$2" before
    # A profiled or traced round is slower: it doesn't count when others do.
    if [ -z "$perf$tracer" ] || [ "$program_rounds" = 1 ]; then
      echo "program $3$4 $2 $((t1 - t0))" >>"$out"
    fi
    return 0
  }
  # Checks of N accounts, PROGRAM_ROUNDS of them: the best round counts, as the clients' best
  # round does. One program runs them all; with PROGRAM_B, each round starts the program of
  # each build afresh, one after the other, so both see the same machine.
  check_cpu() { # name accounts server kind [reference]
    user "$1" "$2" "$3"
    local r i last=$((program_rounds - 1)) each=
    [ ${#builds[@]} -gt 1 ] && each=1
    for ((r = 0; r < program_rounds; r++)); do
      for i in "${!builds[@]}"; do
        if [ -n "$each" ] || [ "$r" = 0 ]; then
          start "$1" "${builds[$i]}/kuvertix-launcher"
          [ -z "$client_cpu" ] || taskset -a -cp "$client_cpu" "$pid" >/dev/null
          sleep 1 # settled after the start
        fi
        check_round "$1" "$2" "$4" "${tags[$i]}" "$r"
        if [ -n "$each" ] || [ "$r" = "$last" ]; then stop "$pid"; fi
      done
      # The references, a round of each right after, so that both see the same machine.
      if [ "${5:-}" = reference ]; then references "$4" "$2"; fi
      if [ "${5:-}" = scale ]; then polled_client "$2"; fi
    done
    if [ -s "$work/$1/stderr" ] && grep -q 'nicht abgefragt' "$work/$1/stderr"; then
      echo "program.sh: $1: accounts failed:" >&2; head -3 "$work/$1/stderr" >&2; exit 1
    fi
    rm -rf "$work/$1"
  }
  # The minimal C client and poplib: one round's total CPU of the exchange, in microseconds.
  args=(--port "$port" --tls-port "$tls_port" --ca "$work/certs/ca.pem")
  references() { # kind accounts
    local names=(minimal-plain minimal-polled kuvertix-plain) py=("$port" "$2" - - 1)
    [ "$1" = tls ] && names=(minimal-tls minimal-tls-resume) py=("$port" "$2" "$tls_port" "$work/certs/ca.pem" 1)
    local name c0
    for name in "${names[@]}"; do
      c0=$(served); tally before
      ${client_pin[@]+"${client_pin[@]}"} "$build/bench/bench_pop3" "${args[@]}" --accounts "$2" \
        --rounds 1 --only "$name" 2>/dev/null |
        awk -v n="$2" '$1 ~ /^(minimal|kuvertix)/ { printf "client %s %d %.0f\n", $1, n, $4 * n * 1000 }' >>"$out"
      [ "$1" = tls ] && counted "$c0" "$2" && negotiated "$name" "$2" before
    done
    names=(poplib-plain)
    [ "$1" = tls ] && names=(poplib-tls poplib-tls-resume)
    for name in "${names[@]}"; do
      c0=$(served); tally before
      ${client_pin[@]+"${client_pin[@]}"} python3 "$here/poplib_poll.py" "${py[@]}" "$name" |
        awk -v n="$2" -v name="$name" '$1 == name { printf "client %s %d %.0f\n", $1, n, $4 * n * 1000 }' >>"$out"
      [ "$1" = tls ] && counted "$c0" "$2" && negotiated "$name" "$2" before
    done
    return 0
  }
  # At the larger sizes, the event-loop-shaped C client alone: the like of the program's poll.
  polled_client() { # accounts
    ${client_pin[@]+"${client_pin[@]}"} "$build/bench/bench_pop3" "${args[@]}" --accounts "$1" \
      --rounds 1 --only minimal-polled 2>/dev/null |
      awk -v n="$1" '$1 == "minimal-polled" { printf "client %s %d %.0f\n", $1, n, $4 * n * 1000 }' >>"$out"
  }
  # The per-account figures come from the first two sizes; the references run beside those.
  read -r -a plain_sizes <<<"$scale"
  read -r -a tls_list <<<"$tls_sizes"
  for n in $scale; do
    ref=scale; [ "$n" = "${plain_sizes[0]:-}" ] || [ "$n" = "${plain_sizes[1]:-}" ] && ref=reference
    check_cpu "plain$n" "$n" "pop3://127.0.0.1:$port" plain $ref
  done
  for n in $tls_sizes; do
    ref=; [ "$n" = "${tls_list[0]:-}" ] || [ "$n" = "${tls_list[1]:-}" ] && ref=reference
    check_cpu "tls$n" "$n" "pop3s://127.0.0.1:$tls_port" tls $ref
  done
  # Where the plain poll's cost goes: the system calls of one check (strace -c), the
  # program's and the minimal client's, at the two sizes of the figure.
  syscalls() { # who accounts strace-output (the summary follows any trace lines)
    awk -v who="$1" -v n="$2" '$NF == "syscall" { table = 1; next }
      table && $NF != "total" && $4 ~ /^[0-9]+$/ { printf "calls %s %d %s %d\n", who, n, $NF, $4 }' \
      "$3" >>"$out"
  }
  # One more plain check of N accounts with a tool attached to the program (strace, perf): the
  # tool's command, to which "-p PID" is added.
  watched_check() { # name accounts tool...
    local name=$1 n=$2 c0 tracer
    shift 2
    user "$name" "$n" "pop3://127.0.0.1:$port"
    start "$name" "$build/kuvertix-launcher"
    [ -z "$client_cpu" ] || taskset -a -cp "$client_cpu" "$pid" >/dev/null
    sleep 1
    c0=$(served)
    "$@" -p "$pid" 2>/dev/null &
    tracer=$!
    sleep 0.3
    bus resume
    polled "$name" "$n" "$c0"
    kill -INT "$tracer"; wait "$tracer" || true
    stop "$pid"
    rm -rf "$work/$name"
  }
  if [ "${PROGRAM_WHY:-1}" = 1 ]; then
    for n in "${plain_sizes[0]:-}" "${plain_sizes[1]:-}"; do
      [ -n "$n" ] || continue
      watched_check "why$n" "$n" strace -f -C -q -e trace=all -o "$work/why$n.strace"
      syscalls program "$n" "$work/why$n.strace"
      # The descriptors of the loop's wait: the count most of the program's waits have.
      sed -n 's/.* ppoll(\[.*\], \([0-9][0-9]*\), .*/\1/p' "$work/why$n.strace" | sort | uniq -c |
        sort -rn | awk -v n="$n" 'NR == 1 { print "descriptors", n, $2 }' >>"$out"
      strace -f -c -q -o "$work/client$n.strace" "$build/bench/bench_pop3" "${args[@]}" \
        --accounts "$n" --rounds 1 --only minimal-plain >/dev/null 2>&1
      syscalls client "$n" "$work/client$n.strace"
      strace -f -c -q -o "$work/polled$n.strace" "$build/bench/bench_pop3" "${args[@]}" \
        --accounts "$n" --rounds 1 --only minimal-polled >/dev/null 2>&1
      syscalls polled "$n" "$work/polled$n.strace"
    done
    # The floor: the C client waiting in poll() on as many descriptors, beside the blocking one.
    waits=$(awk '$1 == "descriptors" { d = $3 } END { print d + 0 }' "$out")
    if [ "$waits" -gt 0 ]; then
      for ((r = 0; r < rounds; r++)); do
        for n in "${plain_sizes[0]:-}" "${plain_sizes[1]:-}"; do
          [ -n "$n" ] || continue
          for name in minimal-plain minimal-polled minimal-qt; do
            ${client_pin[@]+"${client_pin[@]}"} "$build/bench/bench_pop3" "${args[@]}" --accounts "$n" \
              --rounds 1 --only "$name" --descriptors "$waits" 2>/dev/null |
              awk -v n="$n" '{ printf "floor %s %d %.0f\n", $1, n, $4 * n * 1000 }' >>"$out"
          done
        done
      done
    fi
    # A profile of one more check (perf): the share of the kernel, Qt, the program and the rest.
    n=${plain_sizes[1]:-}
    if [ -n "$n" ] && command -v perf >/dev/null && perf record -q -o /dev/null true 2>/dev/null; then
      watched_check "profile$n" "$n" perf record -q -F 4000 -o "$work/profile.perf"
      perf report -i "$work/profile.perf" --no-children --sort dso -g none -q -F sample,dso 2>/dev/null |
        awk -v n="$n" 'NF >= 2 { printf "profile %d %s %d\n", n, $2, $1 }' >>"$out"
    fi
  fi
  exit 0
fi

build=$(cd "${1:-build}" && pwd)
for f in "$build/kuvertix" "$build/kuvertix-launcher" "$build/bench/bare_tray" "$build/bench/dock_wait" \
  "$build/bench/write_accounts" "$build/bench/pop3_fast_server" "$build/bench/bench_pop3"; do
  [ -x "$f" ] || { echo "missing $f: build first" >&2; exit 1; }
done
if [ -n "${PROGRAM_B:-}" ]; then
  PROGRAM_B=$(cd "$PROGRAM_B" && pwd)
  for f in "$PROGRAM_B/kuvertix" "$PROGRAM_B/kuvertix-launcher"; do
    [ -x "$f" ] || { echo "missing $f: build B first" >&2; exit 1; }
  done
  export PROGRAM_B
fi
results=$(mktemp -d "${TMPDIR:-/tmp}/kuvertix-program-results.XXXXXX")
trap 'rm -rf "$results"' EXIT
netns=()
if unshare -n true 2>/dev/null; then netns=(unshare -n)
elif unshare -rn true 2>/dev/null; then netns=(unshare -rn)
else echo "program.sh: no network namespace (unshare -n)" >&2; exit 1
fi
"${netns[@]}" -- bash -c 'ip link set lo up && exec "$@"' _ \
  bash "$top/tests/support/with-xvfb-tray.sh" --host trayer -- \
  bash "$here/program.sh" --inside "$build" "$results"
cp "$results/figures" "${PROGRAM_FIGURES:-/dev/null}" 2>/dev/null || true

python3 - "$results/figures" <<'EOF'
import statistics, sys
dock, program, client, calls, floor, profile, waits, negotiated = {}, {}, {}, {}, {}, {}, {}, {}
rounds = {}  # every round, for the medians
for line in open(sys.argv[1]):
    f = line.split()
    if f[0] == "dock":
        dock.setdefault(f[1], []).append(float(f[2]))
    elif f[0] == "program":  # the best of the rounds
        key = (f[1], int(f[2]))
        program[key] = min(program.get(key, int(f[3])), int(f[3]))
        rounds.setdefault(key, []).append(int(f[3]))
    elif f[0] == "negotiated":  # who n version cipher group full|resumed count
        key = (f[1], " ".join(f[3:6]))
        modes = negotiated.setdefault(f[1], {}).setdefault(" ".join(f[3:6]), {})
        modes[f[6]] = modes.get(f[6], 0) + int(f[7])
    elif f[0] == "calls":
        calls.setdefault((f[1], int(f[2])), {})[f[3]] = int(f[4])
    elif f[0] == "client":  # the best of the rounds
        key = (f[1], int(f[2]))
        client[key] = min(client.get(key, float(f[3])), float(f[3]))
        rounds.setdefault(key, []).append(float(f[3]))
    elif f[0] == "floor":  # the best of the rounds
        key = (f[1], int(f[2]))
        floor[key] = min(floor.get(key, float(f[3])), float(f[3]))
    elif f[0] == "descriptors":
        waits[int(f[1])] = int(f[2])
    elif f[0] == "profile":
        profile[f[2]] = profile.get(f[2], 0) + int(f[3])

def verdict(ratio, goal):
    return "met" if ratio <= goal else "NOT met"

def per_account(table, key, sizes):
    a, b = sizes
    return (table[(key, b)] - table[(key, a)]) / (b - a) / 1000.0  # ms per account

print("The real program (launcher, Xvfb + trayer, private system bus)")
print(f"{'figure':<44} {'kuvertix':>10} {'reference':>10} {'ratio':>7}  goal")
rows = []
def row(label, mine, ref, goal, unit):
    ratio = mine / ref if ref > 0 else float("nan")
    print(f"{label:<44} {mine:>10.3f} {ref:>10.3f} {ratio:>7.2f}  <= {goal:.2f}: {verdict(ratio, goal)}  ({unit})")

if dock:
    m = {k: statistics.median(v) for k, v in dock.items()}
    row("exec to docked, through the launcher", m["launcher"], m["bare"], 1.2, "ms, median; ref: bare tray")
    print(f"{'  started directly (no launcher)':<44} {m['direct']:>10.3f} {m['bare']:>10.3f} {m['direct'] / m['bare']:>7.2f}")

plain = sorted(n for k, n in program if k == "plain")
tls = sorted(n for k, n in program if k == "tls")
if len(plain) >= 2:
    pair = (plain[0], plain[1])
    mine = mine_plain = per_account(program, "plain", pair)
    row(f"CPU per account, plain ({pair[0]}->{pair[1]})", mine,
        per_account(client, "minimal-plain", pair), 1.3, "ms; ref: minimal C client")
    for name, label in (("minimal-polled", "  beside it waiting in poll()"), ("poplib-plain", "  beside poplib"),
                        ("kuvertix-plain", "  beside its POP3 client alone")):
        if (name, pair[1]) in client:
            ref = per_account(client, name, pair)
            print(f"{label:<44} {mine:>10.3f} {ref:>10.3f} {mine / ref:>7.2f}")
if len(tls) >= 2:
    tpair = (tls[0], tls[1])
    mine = per_account(program, "tls", tpair)
    row(f"CPU per account, TLS ({tpair[0]}->{tpair[1]})", mine,
        per_account(client, "poplib-tls", tpair), 1.0, "ms; ref: poplib")
    row("  the same beside the resuming C client", mine,
        per_account(client, "minimal-tls-resume", tpair), 1.2, "ms; ref: C client, resumption")
    if ("poplib-tls-resume", tpair[1]) in client:
        ref = per_account(client, "poplib-tls-resume", tpair)
        print(f"{'  beside poplib resuming sessions':<44} {mine:>10.3f} {ref:>10.3f} {mine / ref:>7.2f}")
    # The best rounds are what the goals read; the medians show how far one lucky round moves them.
    medians = {k: statistics.median(v) for k, v in rounds.items()}
    mid = per_account(medians, "tls", tpair)
    for name, label in (("minimal-tls-resume", "  medians: beside the resuming C client"),
                        ("poplib-tls", "  medians: beside poplib")):
        ref = per_account(medians, name, tpair)
        print(f"{label:<44} {mid:>10.3f} {ref:>10.3f} {mid / ref:>7.2f}")
    print(f"{'  beside the C client, full handshakes':<44} {mine:>10.3f} {per_account(client, 'minimal-tls', tpair):>10.3f} "
          f"{mine / per_account(client, 'minimal-tls', tpair):>7.2f}")
# PROGRAM_B: the other build's figures beside the same references, and beside this build's.
for kind, ref, goal in (("plain", "minimal-plain", 1.3), ("tls", "minimal-tls-resume", 1.2)):
    sizes = sorted(n for k, n in program if k == kind + "@B")
    if len(sizes) < 2:
        continue
    bpair = (sizes[0], sizes[1])
    theirs = per_account(program, kind + "@B", bpair)
    row(f"  build B: CPU per account, {kind}", theirs, per_account(client, ref, bpair), goal,
        f"ms; ref: {ref}")
    if kind == "tls":
        row("  build B beside poplib", theirs, per_account(client, "poplib-tls", bpair), 1.0, "ms; ref: poplib")
    if sorted(n for k, n in program if k == kind)[:2] == list(bpair):
        mine = per_account(program, kind, bpair)
        print(f"{'  this build beside build B':<44} {mine:>10.3f} {theirs:>10.3f} {mine / theirs:>7.2f}")
        medians = {k: statistics.median(v) for k, v in rounds.items()}
        mid, their_mid = per_account(medians, kind, bpair), per_account(medians, kind + "@B", bpair)
        print(f"{'  the same, medians':<44} {mid:>10.3f} {their_mid:>10.3f} {mid / their_mid:>7.2f}")
if negotiated:
    # Like with like: the same protocol version, cipher and key exchange group for every
    # client, and resumption where the client is meant to resume.
    print("  TLS handshakes as the server saw them (version, cipher, key exchange: full, resumed)")
    for who in ("program", "program@B", "minimal-tls-resume", "minimal-tls", "poplib-tls", "poplib-tls-resume"):
        for what, modes in sorted(negotiated.get(who, {}).items()):
            label = who.replace("program", "kuvertix")
            print(f"    {label:<20} {what}: {modes.get('full', 0)} full, {modes.get('resumed', 0)} resumed")
    kinds = {what for per in negotiated.values() for what in per}
    print(f"    {'the same version, cipher and group on all':<44} {'yes' if len(kinds) == 1 else 'NO'}")
    def resumed(who):
        modes = {}
        for per in negotiated.get(who, {}).values():
            for mode, n in per.items():
                modes[mode] = modes.get(mode, 0) + n
        total = sum(modes.values())
        return modes.get("resumed", 0) / total if total else 0.0
    print(f"    {'resumed: kuvertix, the resuming C client':<44} {resumed('program'):>10.1%} {resumed('minimal-tls-resume'):>10.1%}")
if len(plain) >= 2:
    # The median of the rounds, not the best: a check of 100,000 accounts lasts half a minute
    # and averages over the machine's quiet and busy moments, while the best of a few checks
    # under a second picks a quiet one, which makes the large sizes look dearer than they are.
    medians = {k: statistics.median(v) for k, v in rounds.items()}
    base = per_account(medians, "plain", pair)
    for n in plain[2:]:
        at = per_account(medians, "plain", (plain[0], n))
        row(f"CPU per account at {n} accounts", at, base, 1.1,
            f"ms, medians; ref: per account {pair[0]}->{pair[1]}")
        # Like with like: the C client that waits in poll(), over the same sizes in the same run.
        # What grows for it (the kernel's work at that many connections) is no cost of ours.
        if all(("minimal-polled", k) in medians for k in (plain[0], pair[1], n)):
            c_at = per_account(medians, "minimal-polled", (plain[0], n))
            c_base = per_account(medians, "minimal-polled", pair)
            print(f"{'  the C client waiting in poll(), the same':<44} {c_at:>10.3f} {c_base:>10.3f} {c_at / c_base:>7.2f}")
        if all(("plain@B", k) in medians for k in (plain[0], pair[1], n)):
            row(f"  build B at {n} accounts", per_account(medians, "plain@B", (plain[0], n)),
                per_account(medians, "plain@B", pair), 1.1, f"ms, medians; ref: its {pair[0]}->{pair[1]}")

sizes = sorted({n for _, n in calls})
if len(sizes) >= 2:
    a, b = sizes[0], sizes[1]
    print(f"Where the plain poll goes: system calls per account ({a}->{b}, strace of one check)")
    for who, label in (("program", "kuvertix"), ("client", "minimal C client"), ("polled", "  waiting in poll()")):
        lo, hi = calls.get((who, a), {}), calls.get((who, b), {})
        per = {k: (hi.get(k, 0) - lo.get(k, 0)) / (b - a) for k in set(lo) | set(hi)}
        per = {k: v for k, v in per.items() if v >= 0.05}
        text = ", ".join(f"{k} {v:.1f}" for k, v in sorted(per.items(), key=lambda kv: -kv[1]))
        print(f"  {label:<18} {sum(per.values()):5.1f}: {text}")
fsizes = sorted({n for _, n in floor})
if len(fsizes) >= 2 and len(plain) >= 2:
    fpair = (fsizes[0], fsizes[1])
    blocking = per_account(floor, "minimal-plain", fpair)
    polled = per_account(floor, "minimal-polled", fpair)
    d = max(waits.values())
    print(f"The floor of a client that waits in an event loop ({fpair[0]}->{fpair[1]}, best of the rounds)")
    print(f"  the C client waiting in poll() on the program's {d} descriptors: {polled:.3f} ms, "
          f"{polled / blocking:.2f} x the blocking client ({blocking:.3f} ms)")
    room = 1.3 * blocking - polled
    print(f"  the goal leaves {room:.3f} ms per account above that floor for the event loop's and the "
          f"program's own work; the program's is {mine_plain - polled:.3f} ms")
    if ("minimal-qt", fpair[1]) in floor:
        qt_loop = per_account(floor, "minimal-qt", fpair)
        print(f"  the same minimal exchange on Qt's event loop, without Kuvertix's code: {qt_loop:.3f} ms, "
              f"{qt_loop / blocking:.2f} x the blocking client; the program {mine_plain / qt_loop:.2f} x that")
if profile:
    total = sum(profile.values())
    def share(pred):
        return 100.0 * sum(v for k, v in profile.items() if pred(k)) / total
    kernel = share(lambda k: k.startswith("[kernel"))
    qt = share(lambda k: k.startswith("libQt6"))
    own = share(lambda k: k == "kuvertix")
    libc = share(lambda k: k.startswith("libc.so"))
    rest = 100.0 - kernel - qt - own - libc
    print(f"Profile of one plain check of {plain[1] if len(plain) > 1 else '?'} accounts (perf, {total} samples): "
          f"kernel {kernel:.1f}%, C library {libc:.1f}% (mostly its system-call entries), "
          f"Qt {qt:.1f}%, kuvertix {own:.1f}%, other {rest:.1f}%")
    if len(plain) >= 2:
        print(f"  at those shares, of the {mine_plain:.3f} ms per account: kernel {kernel / 100 * mine_plain:.3f} ms, "
              f"all the rest {(100 - kernel) / 100 * mine_plain:.3f} ms")
EOF
