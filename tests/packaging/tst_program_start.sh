#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The installed tree for real: the installed launcher starts the installed program in a
# throw-away HOME under Xvfb with a tray host.
# Under the shared Xvfb + trayer harness (tests/support/with-xvfb-tray.sh): run again inside it.
if [ -z "${KUVERTIX_TEST_TRAY_HOST:-}" ] && [ "${3:-0}" = 1 ]; then
  exec bash "$2/tests/support/with-xvfb-tray.sh" --host trayer -- bash "$0" "$@"
fi
. "$(dirname "$0")/../support/packaging.sh"
[ "$has_program" = 1 ] || skip "the build has no program target yet"
install_tree
fresh_home user
start_and_check_program "$prefix/bin/kuvertix"
finish
