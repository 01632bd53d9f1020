#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages that are missing, and only those:
#   install-deps.sh run    what building and running the program needs (make run)
#   install-deps.sh test   that and the test, benchmark, fuzzing and packaging tools (make test)
# Runs as root or through sudo. Safe to run again. Starts no system service: while it installs,
# Debian's policy-rc.d says no to every start (a mail server for the tests must not listen on
# the machine's ports 110/995), and a Dovecot it brought in is not enabled for the next boot.
set -euo pipefail

# One package per line, so that additions merge cleanly.
run_packages=(
  # build
  cmake
  ninja-build
  g++
  pkg-config
  qt6-base-dev
  qt6-base-dev-tools
  libgl-dev
  libsdl2-mixer-dev
  libxcb1-dev
  # run: Qt's X11 platform plugin, Qt's own texts in German, a font, the small MIDI soundfont
  qt6-qpa-plugins
  qt6-translations-l10n
  fonts-dejavu-core
  timgm6mb-soundfont
  # run: the services database (the probe's port of "http"), the CAs for pop3s accounts
  netbase
  ca-certificates
)

test_packages=(
  # sanitizer and fuzz builds, formatting
  clang-14
  libclang-rt-14-dev
  clang-format
  googletest
  # tests: X server, tray host, input, screenshots, session bus, mail server, TLS
  xvfb
  xauth
  x11-utils
  trayer
  xdotool
  imagemagick
  dbus-daemon
  python3
  python3-dbus
  python3-gi
  systemd
  dovecot-pop3d
  openssl
  # tests: a small X session manager (libSM, ICE) for the logout
  libsm-dev
  # benchmarks: Google Benchmark, system call counts, a profile of the plain poll, a private
  # network namespace, the fast POP3 server and the minimal TLS client (OpenSSL)
  libbenchmark-dev
  strace
  linux-perf
  iproute2
  libssl-dev
  # Windows cross build (MinGW-w64, posix threads for std::mutex) and its tests under Wine
  # (make windows)
  g++-mingw-w64-x86-64-posix
  wine
  wine64
  # Wine's Schannel (TLS) is built on GnuTLS, only a Recommends of libwine
  libgnutls30
  # the Windows installer (make windows builds Kuvertix-Setup-<version>.exe)
  nsis
  # packaging checks
  desktop-file-utils
  appstream
  dpkg-dev
  file
  lintian
  # icon rendering (scripts/make-icons.sh; the generated icons are committed)
  librsvg2-bin
)

case "${1:-}" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  exec sudo bash "$0" "$@"
fi

echo "Installing: ${missing[*]}"
dovecot_before=0
installed dovecot-core && dovecot_before=1

# No service starts while installing (invoke-rc.d and deb-systemd-invoke ask policy-rc.d; 101
# means "not allowed"). A policy that is there already is put back afterwards, unchanged.
policy=/usr/sbin/policy-rc.d
kept=
if [ -e "$policy" ] || [ -L "$policy" ]; then
  kept=$(mktemp "$policy.kuvertix-kept.XXXXXX")
  cp -a "$policy" "$kept"
fi
restore_policy() {
  if [ -n "$kept" ]; then
    mv -f "$kept" "$policy"
  elif cmp -s "$policy" <(printf '#!/bin/sh\nexit 101\n'); then
    rm -f "$policy"
  fi
}
trap restore_policy EXIT
trap 'exit 130' INT TERM
new_policy=$(mktemp "$policy.kuvertix.XXXXXX")
printf '#!/bin/sh\nexit 101\n' >"$new_policy"
chmod 0755 "$new_policy"
mv -f "$new_policy" "$policy"

export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -o DPkg::Lock::Timeout=900)
# An old package list may no longer know the current versions: refresh it once, then install.
if ! "${apt[@]}" install -y --no-install-recommends "${missing[@]}"; then
  "${apt[@]}" update
  "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
fi

# The tests run a Dovecot of their own; the system's one, brought in here, stays off at boot too.
if [ "$dovecot_before" = 0 ] && installed dovecot-core && command -v systemctl >/dev/null; then
  systemctl disable dovecot.service dovecot.socket >/dev/null 2>&1 || true
fi
