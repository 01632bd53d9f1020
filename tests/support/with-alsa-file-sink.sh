#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command with ALSA's default output written to a file: a throw-away HOME whose
# ~/.asoundrc sends the default device to a file plugin (raw samples, no sound). The command
# sees KUVERTIX_TEST_SOUND_SINK, the file's path; the exit status is the command's.
#
#   with-alsa-file-sink.sh -- COMMAND [ARGS...]
set -euo pipefail
[ "${1:-}" = -- ] && shift
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kuvertix-alsa.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
sink=$tmp/played.raw
cat >"$tmp/.asoundrc" <<ASOUND
pcm.!default {
  type file
  slave.pcm "null"
  file "$sink"
  format "raw"
}
ASOUND
export HOME=$tmp KUVERTIX_TEST_SOUND_SINK=$sink
# No sound server: Wine's ALSA driver takes the default device.
export PULSE_SERVER=unix:/nonexistent
status=0
"$@" || status=$?
exit $status
