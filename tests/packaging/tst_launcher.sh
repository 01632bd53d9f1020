#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The installed launcher: working directory, shipped icons, start of the program in it.
# The program is a stand-in here (this is about the launcher); tst_program_start.sh runs the real one.
. "$(dirname "$0")/../support/packaging.sh"
install_tree
launcher=$prefix/bin/kuvertix
install_standin "$prefix/libexec/kuvertix/kuvertix"
export STANDIN_LOG=$tmp/standin.log

# First start of a new user: directory made owner-only, icons copied, program started in it.
fresh_home first
"$launcher" -platform offscreen "two words"
work=$HOME/.local/share/Kuvertix
check "working dir created" test -d "$work"
check "working dir owner-only" test "$(mode_of "$work")" = 700
for f in MailClose.ico MailOpen.ico; do
  check "$f copied" cmp -s "$work/$f" "$source_dir/resources/$f"
done
check "no temp files left" test "$(ls -A "$work" | sort | tr '\n' ' ')" = "MailClose.ico MailOpen.ico "
check "program started in the working dir" grep -qx "cwd=$work" "$STANDIN_LOG"
check "arguments passed on unchanged" test "$(grep '^arg=' "$STANDIN_LOG" | tr '\n' '|')" = "arg=-platform|arg=offscreen|arg=two words|"

# The user's own icons (and a link of theirs, even a dangling one) are never replaced.
fresh_home own
work=$HOME/.local/share/Kuvertix
mkdir -p "$work" && chmod 0750 "$work"
echo mine >"$work/MailClose.ico"
ln -s "$tmp/nowhere.ico" "$work/MailOpen.ico"
"$launcher"
check "user's MailClose.ico kept" test "$(cat "$work/MailClose.ico")" = mine
check "user's dangling link kept" test "$(readlink "$work/MailOpen.ico")" = "$tmp/nowhere.ico"
check "nothing written through the link" test ! -e "$tmp/nowhere.ico"
check "existing working dir's mode left alone" test "$(mode_of "$work")" = 750
# A missing icon comes back at the next start, the other one stays.
rm "$work/MailOpen.ico"
"$launcher"
check "missing icon restored" cmp -s "$work/MailOpen.ico" "$source_dir/resources/MailOpen.ico"
check "present icon untouched" test "$(cat "$work/MailClose.ico")" = mine

# XDG_DATA_HOME: honoured when absolute, ignored when relative (as the base-dir rules say).
fresh_home xdg
export XDG_DATA_HOME=$tmp/xdg\ data
"$launcher"
check "XDG_DATA_HOME honoured" grep -qx "cwd=$XDG_DATA_HOME/Kuvertix" "$STANDIN_LOG"
export XDG_DATA_HOME=relative/data
(cd "$tmp" && "$launcher")
check "relative XDG_DATA_HOME ignored" grep -qx "cwd=$HOME/.local/share/Kuvertix" "$STANDIN_LOG"
check "nothing made under the relative path" test ! -e "$tmp/relative"
unset XDG_DATA_HOME

# Started through a symbolic link (as a user's ~/bin/kuvertix might be), it still finds its tree.
fresh_home link
mkdir -p "$HOME/bin" && ln -s "$launcher" "$HOME/bin/kuvertix"
"$HOME/bin/kuvertix"
check "started through a link" grep -qx "cwd=$HOME/.local/share/Kuvertix" "$STANDIN_LOG"

# No program: a clear message and the shell's "not found" status, no working dir made.
fresh_home noprogram
mv "$prefix/libexec/kuvertix/kuvertix" "$tmp/program.away"
status=0; "$launcher" 2>"$tmp/err" || status=$?
check "missing program: status 127" test "$status" = 127
check "missing program: message" grep -q 'Programm nicht gefunden' "$tmp/err"
check "missing program: no working dir made" test ! -e "$HOME/.local/share/Kuvertix"
mv "$tmp/program.away" "$prefix/libexec/kuvertix/kuvertix"

# A working dir the user cannot write to: no icons copied, the program still starts there (it
# then reports the missing icon itself). As root every write succeeds, so run it as nobody.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  fresh_home readonly
  work=$HOME/.local/share/Kuvertix
  mkdir -p "$work" && chmod 0555 "$work"
  chmod 0755 "$tmp" "$HOME" "$HOME/.local" "$HOME/.local/share"
  chown -R nobody "$HOME"
  touch "$STANDIN_LOG" && chown nobody "$STANDIN_LOG"
  status=0
  setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$HOME" STANDIN_LOG="$STANDIN_LOG" \
    "$launcher" 2>"$tmp/err" || status=$?
  check "read-only working dir: program started" test "$status" = 0
  check "read-only working dir: started there" grep -qx "cwd=$work" "$STANDIN_LOG"
  check "read-only working dir: nothing copied" test -z "$(ls -A "$work")"
  chmod 0700 "$tmp"
else
  echo "note: not root; the read-only working dir case needs to run as nobody and is left out"
fi

check "--help explains" bash -c "'$launcher' --help | grep -q 'autostart on'"
check "--version" bash -c "'$launcher' --version | grep -qx 'Kuvertix [0-9.]*'"
status=0; "$launcher" --autostart maybe 2>/dev/null || status=$?
check "bad --autostart value refused" test "$status" = 2

# The build-tree launcher (make run) looks for build/kuvertix and the icons in the source tree.
check "build-tree launcher finds the icons" bash -c \
  "d=\$(sed -n 's/^icondir=\"\\\$here\\/\\(.*\\)\"\$/\\1/p' '$build/kuvertix-launcher'); test -f '$build/'\"\$d\"/MailOpen.ico"
check "build-tree launcher starts build/kuvertix" grep -qx 'program="$here/kuvertix"' "$build/kuvertix-launcher"
finish
