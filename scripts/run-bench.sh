#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the benchmarks of a build (default build/), one step after another.
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)

# POP3 poll per account: Pop3Client, poplib, a minimal client; plain and TLS.
bash "$top/bench/pop3.sh" "$build"
# Idle footprint: RSS, wakeups and system calls over a minute, beside a bare Qt tray program;
# RSS before any sound and after a wave and a MIDI sound (the sound pass).
bash "$top/bench/idle.sh" "$build"
