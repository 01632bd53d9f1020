#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package: built by CPack with dependencies from the linked libraries, the same
# tree as cmake --install, installed with apt-get, started, removed cleanly, the user's data kept.
# Installs into the real system: root only, one run at a time on the machine, always removed.
# With the program, it is started under the shared Xvfb + trayer harness: run again inside it.
if [ -z "${KUVERTIX_TEST_TRAY_HOST:-}" ] && [ "${3:-0}" = 1 ] && [ "$(id -u)" -eq 0 ]; then
  exec bash "$2/tests/support/with-xvfb-tray.sh" --host trayer -- bash "$0" "$@"
fi
. "$(dirname "$0")/../support/packaging.sh"
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root (CI runs as root)"
for tool in apt-get dpkg-deb dpkg-shlibdeps flock; do
  command -v "$tool" >/dev/null || skip "$tool missing (scripts/install-deps.sh)"
done

# Other test runs on this machine (other build trees) may be at this test too.
state=/var/lib/kuvertix-deb-test
mkdir -p "$state"
exec 9>"$state/lock"
flock -w 900 9 || { echo "FAIL: another package test holds $state/lock" >&2; exit 1; }
installed() { dpkg-query -W -f='${Status}' kuvertix 2>/dev/null | grep -q 'install ok installed'; }
apt=(apt-get -y -q -o DPkg::Lock::Timeout=600 -o Dpkg::Use-Pty=0)
remove_package() {
  if installed; then DEBIAN_FRONTEND=noninteractive "${apt[@]}" remove kuvertix >"$tmp/remove.log" 2>&1; fi
}
if installed; then
  # A run killed half-way (timeout) leaves its mark; anything else is someone's real install.
  [ -e "$state/installed-by-test" ] || skip "a kuvertix package is installed on this machine, not by this test: left alone"
  remove_package
fi
rm -f "$state/installed-by-test"

# Build: into a directory of our own, so parallel runs and the build tree's own package dir stay apart.
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/deb" >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log" >&2; echo "FAIL: cpack -G DEB" >&2; exit 1
fi
debs=("$tmp"/deb/kuvertix_*.deb)
[ -f "${debs[0]}" ] || { echo "FAIL: no kuvertix_*.deb" >&2; exit 1; }
deb=${debs[0]}
pass "cpack built $(basename "$deb")"
control=$(dpkg-deb -f "$deb")
echo "$control" | grep -E '^(Depends|Recommends|Installed-Size):'
check "package name" test "$(dpkg-deb -f "$deb" Package)" = kuvertix
# Beyond the linked libraries: Qt's X11 platform plugin, the services database (else the probe
# finds no port for "http"), the CAs (pop3s), Qt's German texts.
for dep in qt6-qpa-plugins netbase ca-certificates qt6-translations-l10n; do
  check "depends on $dep" bash -c "dpkg-deb -f '$deb' Depends | tr ',' '\n' | grep -qx ' *$dep'"
done
if [ "$has_program" = 1 ]; then
  for lib in libqt6widgets6 libqt6dbus6 libssl3 libsdl2-mixer-2.0-0 libc6; do
    check "depends on $lib (from the linked libraries)" bash -c "dpkg-deb -f '$deb' Depends | grep -q '$lib'"
  done
  # The program has sockets of its own: QtNetwork (and the Kerberos libraries it maps) stays out.
  check "no QtNetwork" bash -c "! dpkg-deb -f '$deb' Depends | grep -q libqt6network6"
fi

# Debian's checks: no error and no warning (information and pedantic tags are not counted, but
# the hardening ones are: the program is built with Debian's hardening flags).
if command -v lintian >/dev/null; then
  if lintian --display-info --fail-on error,warning "$deb" >"$tmp/lintian.log" 2>&1; then
    pass "lintian: no error, no warning"
  else
    cat "$tmp/lintian.log" >&2; fail "lintian"
  fi
  check "lintian: hardened (no hardening-* tag)" bash -c "! grep ' hardening-' '$tmp/lintian.log' >&2"
else
  fail "lintian missing (scripts/install-deps.sh test)"
fi
check "manual page renders without warnings" bash -c \
  "dpkg-deb --fsys-tarfile '$deb' | tar -xO ./usr/share/man/man1/kuvertix.1.gz | gunzip \
   | LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z - 2>&1 >/dev/null | (! grep .)"

# On a system without netbase (nor the CAs, nor Qt's translations) apt pulls them in: simulated
# against this system's package state less those and all that needs them.
/usr/bin/python3 "$(dirname "$0")/../support/status_without.py" /var/lib/dpkg/status \
  netbase ca-certificates qt6-translations-l10n >"$tmp/status"
if apt-get -s -q -o Dir::State::status="$tmp/status" -o Debug::NoLocking=1 \
    --no-install-recommends install "$deb" >"$tmp/simulate.log" 2>&1; then
  for dep in netbase ca-certificates qt6-translations-l10n; do
    check "installing on a system without $dep pulls it in" grep -q "^Inst $dep " "$tmp/simulate.log"
  done
else
  cat "$tmp/simulate.log" >&2; fail "apt-get --simulate install on a system without netbase"
fi

# Same tree as cmake --install with prefix /usr.
install_tree
(cd "$prefix" && find . -type f -o -type l | sed 's|^\./|/usr/|' | sort) >"$tmp/install.list"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|' | sort >"$tmp/deb.list"
check "package holds the cmake --install tree" diff "$tmp/install.list" "$tmp/deb.list"

# Install. The mark first, so that a run killed from here on is cleaned up by the next one.
touch "$state/installed-by-test"
cleanup_steps+=("remove_package; rm -f '$state/installed-by-test'")
if DEBIAN_FRONTEND=noninteractive "${apt[@]}" --no-install-recommends install "$deb" >"$tmp/apt.log" 2>&1; then
  pass "apt-get install ./$(basename "$deb")"
else
  cat "$tmp/apt.log" >&2; fail "apt-get install"; finish
fi
check "launcher on PATH" test "$(command -v kuvertix)" = /usr/bin/kuvertix
check "installed desktop entry valid" desktop-file-validate /usr/share/applications/kuvertix.desktop
check "installed metainfo valid" appstreamcli validate --no-net /usr/share/metainfo/de.lindenhaus.kuvertix.metainfo.xml
check "installed launcher's --help" bash -c "kuvertix --help | grep -q Arbeitsverzeichnis"
check "manual page kuvertix(1) installed" test "$(man -w kuvertix 2>/dev/null)" = /usr/share/man/man1/kuvertix.1.gz

fresh_home user
if [ "$has_program" = 1 ]; then
  check "program in /usr/libexec/kuvertix" test -x /usr/libexec/kuvertix/kuvertix
  check "player beside it" test -x /usr/libexec/kuvertix/kuvertix-play
  check "TLS module beside it" test -f /usr/libexec/kuvertix/kuvertix-tls.so
  # The module's libraries are the package's dependencies too (dpkg-shlibdeps).
  check "package depends on OpenSSL for the module" bash -c "dpkg-deb -f \"\$1\" Depends | grep -q libssl" _ "$deb"
  start_and_check_program /usr/bin/kuvertix
else
  echo "note: the build has no program target yet; the installed program is not started"
  mkdir -p "$HOME/.local/share/Kuvertix"
  echo accounts >"$HOME/.local/share/Kuvertix/Kuvertix.cds"
fi
kuvertix --autostart on >/dev/null
check "autostart entry for the installed launcher" grep -qx 'Exec=/usr/bin/kuvertix' "$HOME/.config/autostart/kuvertix.desktop"
mkdir -p "$HOME/.config/Lindenhaus"
echo settings >"$HOME/.config/Lindenhaus/Kuvertix.reg"
cp "$HOME/.local/share/Kuvertix/Kuvertix.cds" "$tmp/accounts.before"

# Remove: every file of the package goes, the user's accounts and settings stay.
files=$(dpkg -L kuvertix)
if remove_package; then pass "apt-get remove kuvertix"; else cat "$tmp/remove.log" >&2; fail "apt-get remove"; fi
rm -f "$state/installed-by-test"
check "package gone" bash -c "! dpkg-query -W -f='\${Status}' kuvertix 2>/dev/null | grep -q 'ok installed'"
left=$(while read -r f; do [ -f "$f" ] || [ -L "$f" ] && echo "$f"; done <<<"$files" || true)
check "no file of the package left${left:+: $left}" test -z "$left"
check "user's accounts file kept" cmp -s "$HOME/.local/share/Kuvertix/Kuvertix.cds" "$tmp/accounts.before"
check "user's settings kept" test -s "$HOME/.config/Lindenhaus/Kuvertix.reg"
check "user's icons kept" test -s "$HOME/.local/share/Kuvertix/MailOpen.ico" -o "$has_program" != 1
# The autostart entry stays in the user's home, but names a launcher that is gone (TryExec).
try_exec=$(sed -n 's/^TryExec=//p' "$HOME/.config/autostart/kuvertix.desktop")
check "autostart entry left names the removed launcher in TryExec" test "$try_exec" = /usr/bin/kuvertix -a ! -e /usr/bin/kuvertix
finish
