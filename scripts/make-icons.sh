#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the icons from their SVG sources in resources/. The results are committed, so a build
# never needs the renderer; run this after changing an SVG and commit what it writes.
#   resources/MailClose.ico, MailOpen.ico, Brief.ico   16, 22, 24, 32, 48 and 64 px in each
#   resources/Brief.png                                64 px (window and first tray picture)
#   packaging/icons/hicolor/NxN/apps/kuvertix.png      the application icon for the desktop
# Needs rsvg-convert (librsvg2-bin) to rasterise and ImageMagick's convert to pack the .ico files.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
res=$top/resources
for tool in rsvg-convert convert; do
  command -v "$tool" >/dev/null || { echo "make-icons: $tool missing (scripts/install-deps.sh)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ico_sizes=(16 22 24 32 48 64)
render() { # svg size out.png
  rsvg-convert --width "$2" --height "$2" --keep-aspect-ratio --format png --output "$3" "$1"
}

for name in MailClose MailOpen Brief; do
  pngs=()
  for n in "${ico_sizes[@]}"; do
    render "$res/$name.svg" "$n" "$work/$name-$n.png"
    pngs+=("$work/$name-$n.png")
  done
  # PNG32: keep full alpha in every entry (no palette, no 1-bit mask only).
  convert "${pngs[@]}" -define png:color-type=6 -strip "$work/$name.ico"
  mv "$work/$name.ico" "$res/$name.ico"
  echo "wrote resources/$name.ico (${ico_sizes[*]} px)"
done
render "$res/Brief.svg" 64 "$res/Brief.png"
echo "wrote resources/Brief.png"

for n in 16 22 24 32 48 64 128 256; do
  dir=$top/packaging/icons/hicolor/${n}x${n}/apps
  mkdir -p "$dir"
  render "$res/Brief.svg" "$n" "$dir/kuvertix.png"
done
echo "wrote packaging/icons/hicolor/*/apps/kuvertix.png"
