#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages the build, the program and the tests need; only those missing.
# Runs as root or through sudo. Safe to run again.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ clang-14 libclang-rt-14-dev clang-format
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  libsdl2-mixer-dev libfluidsynth-dev timgm6mb-soundfont libxcb1-dev
  googletest libbenchmark-dev pkg-config
  # tests: X server, tray host, input, screenshots, mail server, TLS
  xvfb xauth x11-utils trayer xdotool imagemagick fonts-dejavu-core
  dbus-daemon python3 python3-dbus python3-gi systemd
  dovecot-pop3d openssl ca-certificates
  # runtime: the services database (port of "http" for the probe)
  netbase
  # benchmarks: system call counts, a private network namespace for the idle run
  strace iproute2
  # Windows cross build (MinGW-w64, posix threads for std::mutex) and its tests under Wine
  # (make windows)
  g++-mingw-w64-x86-64-posix wine wine64
  # packaging checks
  desktop-file-utils appstream dpkg-dev file
  # icon rendering (scripts/make-icons.sh; the generated icons are committed)
  librsvg2-bin
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
# An old package list may no longer know the current versions: refresh it once, then install.
if ! "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"; then
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
# Dovecot's package starts a system instance; the tests run their own.
if [ -d /run/systemd/system ]; then :; else
  pkill -x dovecot 2>/dev/null || true
fi
