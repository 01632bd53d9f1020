#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command (a test, under Wine or not) in a network namespace of its own, with the
# servers it talks to on loopback, started here on the Linux side:
#
#   netns-run.sh -- COMMAND [ARGS...]
#
# The command sees, in its environment:
#   KUVERTIX_CERTS            folder of test-certs.sh's certificates (a Unix path)
#   KUVERTIX_DOVECOT_PORT     a plain Dovecot with anna:Sesam:4 and bert:pw:0
#   KUVERTIX_DOVECOT_TLS_PORT the same users, POP3 over TLS only, certificate localhost.pem
#   KUVERTIX_TLS_PORT_<NAME>  a TLS listener presenting NAME.pem (LOCALHOST, OTHER, ROGUE,
#                             EXPIRED, FUTURE, SELF) and PLAIN, one without TLS
#   KUVERTIX_TLS_LOG          folder of the listeners' logs: NAME.log holds what clients sent
# Only loopback is up in the namespace: every other address is unreachable. The name service
# is a server of the test's own (name_server.py, through /etc/resolv.conf in a mount namespace
# of its own): no name is known but those of /etc/hosts, and names "silent.*" get no answer.
# Needs root (CI runs as root) or unprivileged user namespaces; the command then runs as root
# of its own namespace.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ "${1:-}" = -- ] && shift
[ $# -ge 1 ] || { echo "usage: netns-run.sh -- COMMAND..." >&2; exit 2; }

if [ -z "${KUVERTIX_NETNS:-}" ]; then
    export KUVERTIX_NETNS=1
    if [ "$(id -u)" -eq 0 ]; then
        exec unshare --net --mount -- bash "$0" -- "$@"
    fi
    exec unshare --net --mount --map-root-user -- bash "$0" -- "$@"
fi
ip link set lo up

work=$(mktemp -d /tmp/kuvertix-winnet.XXXXXX)
chmod 755 "$work"
servers=()
cleanup() {
    local status=$?
    for dir in "$work/dovecot" "$work/dovecot-tls"; do
        [ -d "$dir" ] && bash "$here/dovecot.sh" stop "$dir" >/dev/null 2>&1 || true
    done
    for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
    exit $status
}
trap cleanup EXIT

printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >"$work/resolv.conf"
mount --bind "$work/resolv.conf" /etc/resolv.conf
exec {names}> >(python3 "$here/name_server.py")
servers+=($!)

bash "$here/test-certs.sh" "$work/certs" >/dev/null
export KUVERTIX_CERTS="$work/certs"
if command -v dovecot >/dev/null; then
    KUVERTIX_DOVECOT_PORT=$(bash "$here/dovecot.sh" start "$work/dovecot" anna:Sesam:4 bert:pw:0)
    KUVERTIX_DOVECOT_TLS_PORT=$(DOVECOT_TLS_CERT="$work/certs/localhost.pem" \
        DOVECOT_TLS_KEY="$work/certs/localhost.key" \
        bash "$here/dovecot.sh" start "$work/dovecot-tls" anna:Sesam:4 bert:pw:0)
    export KUVERTIX_DOVECOT_PORT KUVERTIX_DOVECOT_TLS_PORT
fi

mkdir -p "$work/tls"
export KUVERTIX_TLS_LOG="$work/tls"
# Its standard input is a pipe that ends with this script.
exec {keep}> >(python3 "$here/tls_pop3_server.py" "$work/certs" "$work/tls" \
    localhost other rogue expired future self plain)
servers+=($!)
for _ in $(seq 200); do [ -f "$work/tls/ports" ] && break; sleep 0.05; done
[ -f "$work/tls/ports" ] || { echo "netns-run.sh: TLS listeners did not start" >&2; exit 1; }
while read -r name port; do
    export "KUVERTIX_TLS_PORT_${name^^}=$port"
done <"$work/tls/ports"

status=0
"$@" || status=$?
exec {keep}>&- {names}>&-
exit $status
