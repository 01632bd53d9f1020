#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs every fuzz target of a fuzz build on its seed corpus, with its dictionary
# (fuzz/<name>.dict) when there is one, and value profiling.
#   run-fuzz.sh BUILD          each target for FUZZ_SECONDS (30) seconds; any finding fails
#   run-fuzz.sh --long BUILD   each target to FUZZ_RUNS (10 million) executions, or FUZZ_SECONDS
#                              when given; the corpus grows in BUILD/fuzz-corpus/<name>, findings
#                              are kept in BUILD/fuzz-findings/<name>
# FUZZ_TARGETS="accounttable pop3" runs only those. Prints executions and coverage per target.
set -euo pipefail
long=0
if [ "${1:-}" = --long ]; then
  long=1
  shift
fi
build=$(cd "${1:-build-fuzz}" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
status=0
for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  short=${name#fuzz_}
  if [ -n "${FUZZ_TARGETS:-}" ] && [[ " $FUZZ_TARGETS " != *" $short "* ]]; then
    continue
  fi
  seeds="$top/fuzz/corpus/$short"
  work=$(mktemp -d)
  log="$work/log"
  args=(-timeout=10 -rss_limit_mb=2048 -use_value_profile=1 -print_final_stats=1)
  [ -f "$top/fuzz/$short.dict" ] && args+=(-dict="$top/fuzz/$short.dict")
  if [ "$long" = 1 ]; then
    corpus="$build/fuzz-corpus/$short"
    findings="$build/fuzz-findings/$short"
    mkdir -p "$corpus" "$findings"
    args+=(-runs="${FUZZ_RUNS:-10000000}" -artifact_prefix="$findings/")
    [ -n "${FUZZ_SECONDS:-}" ] && args+=(-max_total_time="$FUZZ_SECONDS")
    dirs=("$corpus")
    [ -d "$seeds" ] && dirs+=("$seeds")
    echo "== $name (to ${FUZZ_RUNS:-10000000} executions${FUZZ_SECONDS:+ or ${FUZZ_SECONDS}s})"
  else
    corpus="$work/corpus"
    mkdir -p "$corpus"
    [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
    args+=(-max_total_time="${FUZZ_SECONDS:-30}" -artifact_prefix="$work/")
    dirs=("$corpus")
    echo "== $name (${FUZZ_SECONDS:-30}s)"
  fi
  start=$(date +%s)
  if "$target" "${args[@]}" "${dirs[@]}" 2>"$log"; then
    result=ok
  else
    result=FOUND
    status=1
  fi
  seconds=$(( $(date +%s) - start ))
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1 || true)
  echo "$name: $result, ${runs:-?} executions in ${seconds}s, ${cov:-no coverage line}"
  if [ "$result" = FOUND ]; then
    grep -E 'invariant broken|ERROR: |SUMMARY|Test unit written' "$log" | head -20
    [ "$long" = 1 ] || tail -40 "$log"
  fi
  rm -rf "$work"
done
exit $status
