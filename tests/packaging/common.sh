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

# Installs the build tree into $tmp/prefix (the same rules cpack uses).
install_tree() {
  prefix=$tmp/prefix
  cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 \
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
