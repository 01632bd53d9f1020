#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# POP3 poll benchmark: N = 1, 50, 500 accounts against private Dovecot servers (plain and TLS),
# Kuvertix's client beside Python's poplib and a minimal blocking client, per account.
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
bench="$build/bench/bench_pop3"
[ -x "$bench" ] || { echo "missing $bench: build first" >&2; exit 1; }

work=$(mktemp -d /tmp/kuvertix-bench-XXXXXX)
chmod 755 "$work"
cleanup() {
    bash "$top/tests/support/dovecot.sh" stop "$work/plain" || true
    bash "$top/tests/support/dovecot.sh" stop "$work/tls" || true
    rm -rf "$work"
}
trap cleanup EXIT

users=()
for i in $(seq 0 499); do users+=("user$i:pw-$i:$((i % 5))"); done
bash "$top/tests/support/test-certs.sh" "$work/certs"
port=$(bash "$top/tests/support/dovecot.sh" start "$work/plain" "${users[@]}")
tls_port=$(DOVECOT_TLS_CERT="$work/certs/localhost.pem" DOVECOT_TLS_KEY="$work/certs/localhost.key" \
    bash "$top/tests/support/dovecot.sh" start "$work/tls" "${users[@]}")

# One unmeasured pass so that both servers have their processes and caches warm.
"$bench" --port "$port" --tls-port "$tls_port" --ca "$work/certs/ca.pem" --accounts 20 >/dev/null

echo "POP3 poll, per account (ms): client  accounts  wall  cpu-of-client"
for n in 1 50 500; do
    "$bench" --port "$port" --tls-port "$tls_port" --ca "$work/certs/ca.pem" --accounts "$n"
    python3 "$top/bench/poplib_poll.py" "$port" "$n" "$tls_port" "$work/certs/ca.pem"
done
