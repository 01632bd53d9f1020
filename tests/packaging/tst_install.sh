#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# cmake --install: every file where the desktop and the launcher look for it, and valid.
. "$(dirname "$0")/../support/packaging.sh"
install_tree

check "launcher installed as bin/kuvertix" test -x "$prefix/bin/kuvertix"
# Nothing else may take that name: the menu entry and autostart must always pass the launcher.
check "bin/kuvertix is the launcher" grep -q '^# Kuvertix launcher' "$prefix/bin/kuvertix"
for f in MailClose.ico MailOpen.ico; do
  check "shipped $f" cmp -s "$prefix/share/kuvertix/$f" "$source_dir/resources/$f"
done
if [ "$has_program" = 1 ]; then
  check "program installed in libexec/kuvertix" test -x "$prefix/libexec/kuvertix/kuvertix"
  check "player installed beside it" test -x "$prefix/libexec/kuvertix/kuvertix-play"
  check "TLS module installed beside it" test -f "$prefix/libexec/kuvertix/kuvertix-tls.so"
  # OpenSSL comes with the module, when a pop3s account needs it; the program never links it.
  check "program links no OpenSSL" bash -c "! readelf -d \"\$1\" | grep -E 'lib(ssl|crypto)'" _ \
    "$prefix/libexec/kuvertix/kuvertix"
  check "TLS module links OpenSSL" bash -c "readelf -d \"\$1\" | grep -q 'libssl'" _ \
    "$prefix/libexec/kuvertix/kuvertix-tls.so"
  # The installed player answers for a wave file (8 silent samples) and for one that is none.
  printf 'RIFF\x2c\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x40\x1f\0\0\x01\0\x08\0data\x08\0\0\0\x80\x80\x80\x80\x80\x80\x80\x80' \
    >"$tmp/leise.wav"
  printf 'kein Klang' >"$tmp/kaputt.wav"
  player_says() { printf '%s\0' "$1" | "$prefix/libexec/kuvertix/kuvertix-play" check 2>/dev/null; }
  check "installed player: a wave file plays" test "$(player_says "$tmp/leise.wav")" = ok
  check "installed player: a text file does not" bash -c "[[ \"\$1\" == 'error '* ]]" _ \
    "$(player_says "$tmp/kaputt.wav")"
else
  echo "note: no program target yet; its install rule is not checked"
fi

desktop=$prefix/share/applications/kuvertix.desktop
check "desktop entry installed" test -f "$desktop"
check "desktop-file-validate" desktop-file-validate "$desktop"
check "desktop entry starts the launcher" grep -qx 'Exec=kuvertix' "$desktop"
check "desktop entry icon" grep -qx 'Icon=kuvertix' "$desktop"
check "desktop entry categories" grep -qx 'Categories=Network;Email;' "$desktop"

metainfo=$prefix/share/metainfo/de.lindenhaus.kuvertix.metainfo.xml
check "metainfo installed" test -f "$metainfo"
check "appstreamcli validate" appstreamcli validate --no-net "$metainfo"
check "metainfo names the desktop entry" grep -q '<launchable type="desktop-id">kuvertix.desktop</launchable>' "$metainfo"

for n in 16 22 24 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${n}x${n}/apps/kuvertix.png
  check "theme icon ${n}x${n}" bash -c "file -b '$png' | grep -q 'PNG image data, $n x $n'"
done
check "scalable theme icon" bash -c "file -b '$prefix/share/icons/hicolor/scalable/apps/kuvertix.svg' | grep -qi 'SVG'"

# The installed launcher must not point into the build or source tree.
check "launcher is relocatable" bash -c "! grep -qF -e '$build' -e '$source_dir' '$prefix/bin/kuvertix'"
finish
