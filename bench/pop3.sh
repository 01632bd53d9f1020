#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# POP3 poll benchmark, per account: Kuvertix's client beside a minimal blocking C client and
# Python's poplib, plain and over TLS, in one run against a fast server (bench/pop3_fast_server:
# its cost per login is far below any client's, unlike Dovecot's ~15 ms login processes).
# Prints each client's figures, then the ratios, then system calls per account (strace).
#
#   pop3.sh [BUILD]      environment: POP3_ACCOUNTS (default 300), POP3_ROUNDS (default 5)
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
bench="$build/bench/bench_pop3"
server="$build/bench/pop3_fast_server"
for f in "$bench" "$server"; do [ -x "$f" ] || { echo "missing $f: build first" >&2; exit 1; }; done
accounts=${POP3_ACCOUNTS:-300}
rounds=${POP3_ROUNDS:-5}

work=$(mktemp -d /tmp/kuvertix-bench-XXXXXX)
cleanup() {
    [ -n "${SERVER_PID:-}" ] && { exec {SERVER[1]}>&- || true; wait "$SERVER_PID" 2>/dev/null || true; }
    rm -rf "$work"
}
trap cleanup EXIT
bash "$top/tests/support/test-certs.sh" "$work/certs"

# The server runs until its standard input (the coprocess pipe) closes.
coproc SERVER { exec "$server" "$work/certs/localhost.pem" "$work/certs/localhost.key"; }
read -r port tls_port <&"${SERVER[0]}"
args=(--port "$port" --tls-port "$tls_port" --ca "$work/certs/ca.pem")

"$bench" "${args[@]}" --accounts 20 >/dev/null # warm caches once, unmeasured
{
    "$bench" "${args[@]}" --accounts "$accounts" --rounds "$rounds"
    python3 "$top/bench/poplib_poll.py" "$port" "$accounts" "$tls_port" "$work/certs/ca.pem" "$rounds"
} >"$work/figures"

# System calls per account: two runs of each client under strace, the difference divided by
# the accounts between them (start-up and the first connection fall out).
syscalls() { # client accounts
    strace -f -qq -c -o "$work/strace" "$bench" "${args[@]}" --accounts "$2" --only "$1" >/dev/null
    awk '$NF == "total" { print $(NF-2) }' "$work/strace"
}
for client in minimal-plain kuvertix-plain minimal-tls kuvertix-tls; do
    small=$(syscalls "$client" 20)
    large=$(syscalls "$client" 220)
    echo "syscalls $client $(( (large - small) / 200 ))" >>"$work/figures"
done

python3 - "$work/figures" <<'PY'
import sys
rows, calls = {}, {}
for line in open(sys.argv[1]):
    f = line.split()
    if f[0] == "syscalls":
        calls[f[1]] = int(f[2])
    else:
        numbers = f[2:f.index("(messages")] if "(messages" in f else f[2:]
        rows[f[0]] = [float(x) for x in numbers]
print(f"POP3 poll against a fast server, per account (best of the rounds)")
print(f"{'client':<16} {'wall ms':>8} {'cpu ms':>8} {'allocs':>8} {'KB alloc':>8} {'syscalls':>8}")
for name, v in rows.items():
    extra = [f"{v[2]:8.0f}", f"{v[3]:8.1f}"] if len(v) > 2 else [f"{'-':>8}"] * 2
    print(f"{name:<16} {v[0]:8.3f} {v[1]:8.3f} {' '.join(extra)} {calls.get(name, '-'):>8}")
def ratio(a, b, i):
    return rows[a][i] / rows[b][i] if rows.get(a) and rows.get(b) and rows[b][i] > 0 else float("nan")
print("ratios (Kuvertix / other)                wall     cpu")
for mine, other, goal in [("kuvertix-plain", "minimal-plain", "cpu goal <= 1.5"),
                          ("kuvertix-plain", "poplib-plain", ""),
                          ("kuvertix-tls", "minimal-tls", ""),
                          ("kuvertix-tls", "minimal-tls-resume", "cpu goal <= 1.2"),
                          ("kuvertix-tls", "poplib-tls-resume", ""),
                          ("kuvertix-tls", "poplib-tls", "goal <= 1.0 both")]:
    print(f"  {mine:<15} / {other:<15} {ratio(mine, other, 0):7.2f} {ratio(mine, other, 1):7.2f}   {goal}")
PY
