#!/usr/bin/env bash
# The installed tree for real: the installed launcher starts the installed program in a
# throw-away HOME under Xvfb with a tray host.
. "$(dirname "$0")/common.sh"
[ "$has_program" = 1 ] || skip "the build has no program target yet"
install_tree
start_x_with_tray
fresh_home user
start_and_check_program "$prefix/bin/kuvertix"
finish
