#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A private Dovecot POP3 server on loopback for tests and benchmarks, run as the calling user.
#
#   dovecot.sh config DIR USER:PASSWORD:COUNT...   write DIR/dovecot.conf, the password file and
#                                                   the maildirs; print the port
#   dovecot.sh start  DIR USER:PASSWORD:COUNT...   config, then start it in the background, wait
#                                                   until it greets; print the port
#   dovecot.sh exec   DIR                           run the configured server in the foreground
#                                                   until SIGTERM, or until this script's
#                                                   standard input ends (the caller died)
#   dovecot.sh stop   DIR                           SIGTERM to the server started by "start"
#
# The server runs as the calling user; called as root it runs as "nobody" (Dovecot refuses
# root for its login processes), and DIR is handed to that user, so DIR's parent folders must
# be open to others (a folder under /tmp is).
# DIR must be empty or missing. COUNT messages are put into each user's ~/Maildir/new.
# TLS: with DOVECOT_TLS_CERT and DOVECOT_TLS_KEY (PEM files) set, the server speaks only
# POP3 over TLS (ssl = required, the pop3s listener on the printed port, no plain listener).
# DOVECOT_PORT chooses the port (default: a free one).
set -euo pipefail

die() { echo "dovecot.sh: $*" >&2; exit 1; }

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

write_config() {
    local dir=$1; shift
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    [ -e "$dir/dovecot.conf" ] && die "$dir already holds a server"
    mkdir -p "$dir/run" "$dir/state" "$dir/home"
    : >"$dir/passwd"
    chmod 600 "$dir/passwd"
    local spec user pass count i
    for spec in "$@"; do
        user=${spec%%:*}; spec=${spec#*:}
        pass=${spec%:*}; count=${spec##*:}
        [[ $user =~ ^[A-Za-z0-9._-]+$ ]] || die "bad user name: $user"
        [[ $count =~ ^[0-9]+$ ]] || die "bad message count for $user"
        printf '%s:{PLAIN}%s::::::\n' "$user" "$pass" >>"$dir/passwd"
        mkdir -p "$dir/home/$user/Maildir/new" "$dir/home/$user/Maildir/cur" \
                 "$dir/home/$user/Maildir/tmp"
        for ((i = 1; i <= count; i++)); do
            printf 'From: test@example.org\r\nTo: %s@example.org\r\nSubject: Nachricht %d\r\n\r\nText %d\r\n' \
                "$user" "$i" "$i" >"$dir/home/$user/Maildir/new/1000000000.M${i}P1.kuvertix"
        done
    done

    local port=${DOVECOT_PORT:-$(free_port)}
    local uid gid user_name group_name
    if [ "$(id -u)" -eq 0 ]; then
        user_name=nobody; uid=$(id -u nobody); gid=$(id -g nobody); group_name=$(id -gn nobody)
    else
        uid=$(id -u); gid=$(id -g); user_name=$(id -un); group_name=$(id -gn)
    fi
    local ssl plain_port tls_port
    if [ -n "${DOVECOT_TLS_CERT:-}" ]; then
        [ -r "$DOVECOT_TLS_CERT" ] && [ -r "${DOVECOT_TLS_KEY:-}" ] || die "TLS files not readable"
        cp "$DOVECOT_TLS_CERT" "$dir/server-cert.pem"
        cp "$DOVECOT_TLS_KEY" "$dir/server-key.pem"
        chmod 600 "$dir/server-key.pem"
        ssl="ssl = required
ssl_cert = <$dir/server-cert.pem
ssl_key = <$dir/server-key.pem
ssl_min_protocol = TLSv1.2"
        plain_port=0; tls_port=$port
    else
        ssl="ssl = no"
        plain_port=$port; tls_port=0
    fi
    cat >"$dir/dovecot.conf" <<EOF
# Test fixture: a private Dovecot, owned by $user_name, on loopback only.
protocols = pop3
listen = 127.0.0.1
base_dir = $dir/run
state_dir = $dir/state
log_path = $dir/dovecot.log
default_internal_user = $user_name
default_login_user = $user_name
default_internal_group = $group_name
first_valid_uid = $uid
first_valid_gid = $gid
$ssl
disable_plaintext_auth = no
auth_failure_delay = 0
passdb {
  driver = passwd-file
  args = scheme=PLAIN $dir/passwd
}
userdb {
  driver = static
  args = uid=$uid gid=$gid home=$dir/home/%u
}
mail_location = maildir:~/Maildir
service pop3-login {
  chroot =
  inet_listener pop3 {
    port = $plain_port
  }
  inet_listener pop3s {
    port = $tls_port
  }
}
service anvil {
  chroot =
  # no growing per-address delay after failed logins (tests fail logins on purpose)
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
service auth-worker {
  user = $user_name
}
EOF
    echo "$port" >"$dir/port"
    : >"$dir/dovecot.log"
    [ "$(id -u)" -eq 0 ] && chown -R "$uid:$gid" "$dir"
    echo "$port"
}

# run_server DIR: replaces the shell by dovecot -F (as nobody when called as root)
run_server() {
    local dir
    dir=$(cd "$1" && pwd)
    [ -f "$dir/dovecot.conf" ] || die "no server configured in $dir"
    if [ "$(id -u)" -eq 0 ]; then
        exec setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups \
            dovecot -F -c "$dir/dovecot.conf"
    fi
    exec dovecot -F -c "$dir/dovecot.conf"
}

# run_tied DIR: the server as long as standard input stays open and no SIGTERM comes. A parent
# death signal would not do: the kernel drops it when the server changes to nobody.
run_tied() {
    local dir=$1 server watch
    exec 3<&0
    (run_server "$dir") </dev/null &
    server=$!
    cat <&3 >/dev/null &
    watch=$!
    trap 'kill -TERM $server 2>/dev/null; wait $server; kill $watch 2>/dev/null; exit 0' TERM INT
    wait -n $server $watch || true
    kill -TERM $server 2>/dev/null || true
    wait $server || true
    kill $watch 2>/dev/null || true
}

wait_greeting() {
    local port=$1 pid=$2
    python3 - "$port" "$pid" <<'EOF'
import os, socket, sys, time
port, pid = int(sys.argv[1]), int(sys.argv[2])
deadline = time.time() + 20
while time.time() < deadline:
    try:
        os.kill(pid, 0)
    except OSError:
        sys.exit("dovecot ended at start")
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            sys.exit(0)
    except OSError:
        time.sleep(0.05)
sys.exit("dovecot did not listen in time")
EOF
}

cmd=${1:-}; shift || true
case "$cmd" in
config)
    [ $# -ge 1 ] || die "usage: dovecot.sh config DIR USER:PASSWORD:COUNT..."
    write_config "$@"
    ;;
start)
    [ $# -ge 1 ] || die "usage: dovecot.sh start DIR USER:PASSWORD:COUNT..."
    dir=$1
    port=$(write_config "$@")
    dir=$(cd "$dir" && pwd)
    (setsid bash -c "$(declare -f die run_server); run_server '$dir'") >>"$dir/dovecot.log" 2>&1 </dev/null &
    pid=$!
    echo "$pid" >"$dir/dovecot.pid"
    if ! wait_greeting "$port" "$pid"; then
        kill -TERM "$pid" 2>/dev/null || true
        tail -20 "$dir/dovecot.log" >&2
        exit 1
    fi
    echo "$port"
    ;;
exec)
    [ $# -eq 1 ] || die "usage: dovecot.sh exec DIR"
    run_tied "$1"
    ;;
stop)
    [ $# -eq 1 ] || die "usage: dovecot.sh stop DIR"
    pidfile="$1/dovecot.pid"
    [ -f "$pidfile" ] || exit 0
    pid=$(cat "$pidfile")
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    rm -f "$pidfile"
    ;;
*)
    die "usage: dovecot.sh config|start|stop DIR ..."
    ;;
esac
