#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The installed program's command line through the launcher: an argument it doesn't know is a
# German usage line and status 2, no display is one German line and status 1; neither starts
# the program nor writes a file.
. "$(dirname "$0")/../support/packaging.sh"
[ "$has_program" = 1 ] || skip "the build has no program target yet"
install_tree
launcher=$prefix/bin/kuvertix

# run NAME ARGS...: status into $status, stderr into $tmp/NAME.err, stdout into $tmp/NAME.out
run() {
  local name=$1; shift
  set +e
  timeout 30 "$@" >"$tmp/$name.out" 2>"$tmp/$name.err" </dev/null # a start that runs on: 124
  status=$?
  set -e
}
one_line() { test "$(wc -l <"$1")" = 1; }

for argument in --hilfe -x unbekannt; do
  fresh_home "arg$RANDOM"
  chmod 0700 "$HOME" # a runtime directory Qt takes without a word
  run arg env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$HOME" "$launcher" "$argument"
  check "$argument: status 2 ($status)" test "$status" = 2
  check "$argument: one line on stderr" one_line "$tmp/arg.err"
  check "$argument: the usage, German" \
    grep -qE "^kuvertix: (unbekannte Option|unerwartetes Argument) \"$argument\"; Aufruf: kuvertix \[--autostart on\|off\|status\]" "$tmp/arg.err"
  check "$argument: nothing on stdout" test ! -s "$tmp/arg.out"
  check "$argument: no accounts file written" test ! -e "$HOME/.local/share/Kuvertix/Kuvertix.cds"
done
# Qt's own options are taken by Qt; what follows them is still checked.
fresh_home qtopt
chmod 0700 "$HOME"
run qtopt env XDG_RUNTIME_DIR="$HOME" "$launcher" -platform offscreen --hilfe
check "Qt option, then --hilfe: status 2 ($status)" test "$status" = 2
check "Qt option, then --hilfe: names --hilfe" grep -q '"--hilfe"' "$tmp/qtopt.err"

# No display: unset, or one where no X server answers.
for display in "" ":97"; do
  fresh_home "nodisplay$RANDOM"
  if [ -z "$display" ]; then
    run nodisplay env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$launcher"
    expected='^kuvertix: keine grafische Anzeige: DISPLAY ist nicht gesetzt$'
  else
    run nodisplay env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY="$display" "$launcher"
    expected="^kuvertix: keine Verbindung zur grafischen Anzeige \"$display\"\$"
  fi
  check "no display '$display': status 1 ($status)" test "$status" = 1
  check "no display '$display': one line on stderr" one_line "$tmp/nodisplay.err"
  check "no display '$display': the German line" grep -qE "$expected" "$tmp/nodisplay.err"
  check "no display '$display': no accounts file written" \
    test ! -e "$HOME/.local/share/Kuvertix/Kuvertix.cds"
done
finish
