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
