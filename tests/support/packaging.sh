# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by the packaging tests: sourced, with the build tree as $1, the source tree as $2 and
# $3 = 1 when the build has the program target (else the tests use a stand-in program).
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
has_program=${3:-0}
# A tree of its own per test run, removed at the end, so runs in parallel never meet.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kuvertix-pkg.XXXXXX")
cleanup_steps=()
cleanup() {
  local step
  for step in "${cleanup_steps[@]}"; do eval "$step" || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
check() { # description command...
  local what=$1; shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
finish() {
  if [ "$failures" -ne 0 ]; then echo "$failures failure(s)" >&2; exit 1; fi
  echo "all checks passed"
}
skip() { echo "SKIP: $*"; exit 77; }

# Installs the build tree into $tmp/prefix (the same rules cpack uses). Named by its component
# (all rules have the default one), so that the build tree's install_manifest.txt, which a user
# may keep for uninstalling, is not overwritten by a test.
install_tree() {
  prefix=$tmp/prefix
  cmake --install "$build" --prefix "$prefix" --component Unspecified >"$tmp/install.log" 2>&1 \
    || { cat "$tmp/install.log" >&2; echo "FAIL: cmake --install" >&2; exit 1; }
}

# A throw-away user: HOME and the XDG directories in the temp tree.
fresh_home() { # name
  export HOME=$tmp/$1
  mkdir -p "$HOME"
  unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_RUNTIME_DIR
}

# A stand-in for the program: records where it was started, with which arguments.
install_standin() { # path
  mkdir -p "$(dirname "$1")"
  cat >"$1" <<'STANDIN'
#!/bin/sh
{ echo "cwd=$PWD"; for a in "$@"; do echo "arg=$a"; done; } >"$STANDIN_LOG"
STANDIN
  chmod 0755 "$1"
}

mode_of() { stat -c %a "$1"; }

# Bounded wait for a condition (a command), polling; never a fixed sleep.
wait_for() { # seconds command...
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# Tests that start the real program first run themselves again inside the shared Xvfb + tray
# harness (tests/support/with-xvfb-tray.sh), before this file makes their temp tree.

# Starts the program through a launcher in the current (throw-away) HOME and checks the working
# directory: the icons are there and, once the program has started, the accounts file. Then
# ends it with SIGTERM, which the program takes as an orderly end.
start_and_check_program() { # launcher
  local work=${XDG_DATA_HOME:-$HOME/.local/share}/Kuvertix
  "$1" >"$tmp/program.log" 2>&1 &
  local pid=$!
  cleanup_steps=("kill $pid 2>/dev/null; wait $pid 2>/dev/null" "${cleanup_steps[@]}")
  if wait_for 60 test -s "$work/Kuvertix.cds"; then pass "program started: accounts file written"
  else fail "no accounts file after start"; cat "$tmp/program.log" >&2; fi
  check "program still running" kill -0 "$pid"
  for f in MailClose.ico MailOpen.ico; do check "working dir holds $f" test -s "$work/$f"; done
  check "accounts file owner-only" test "$(mode_of "$work/Kuvertix.cds")" = 600
  kill -TERM "$pid" 2>/dev/null || true
  if wait_for 20 bash -c "! kill -0 $pid 2>/dev/null"; then pass "program ended on SIGTERM"
  else fail "program still running after SIGTERM"; kill -KILL "$pid" 2>/dev/null || true; fi
  wait "$pid" 2>/dev/null || true
  check "accounts file kept after the end" test -s "$work/Kuvertix.cds"
}
