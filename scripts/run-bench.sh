#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the benchmarks of a build (default build/), one step after another.
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)

# POP3 poll per account against a fast server: Pop3Client, poplib, a minimal client; plain, TLS.
bash "$top/bench/pop3.sh" "$build"
# Idle footprint: RSS, wakeups and system calls over a minute, beside a bare Qt tray program;
# RSS before any sound and after a wave and a MIDI sound (the sound pass).
bash "$top/bench/idle.sh" "$build"
# Settings store: parse beside a plain line scan; file reads per start, poll and save.
"$build/bench/bench_settings"
# The real program through its launcher, with a system bus: exec to docked, CPU per account
# (plain, TLS) beside the C client and poplib, 100 to 100,000 accounts; each figure a ratio
# with its goal.
bash "$top/bench/program.sh" "$build"
# The TLS figures again under OpenSSL's own defaults (no system configuration), as a stock
# desktop negotiates: a machine's configuration may choose a slower key exchange for every
# client alike, which hides what the client itself costs.
echo
echo "TLS again under OpenSSL's own defaults (OPENSSL_CONF=/dev/null)"
OPENSSL_CONF=/dev/null PROGRAM_SCALE="" DOCK_RUNS=0 PROGRAM_WHY=0 bash "$top/bench/program.sh" "$build"
