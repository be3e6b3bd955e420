#!/usr/bin/env bash
# Makes the bundle icons in web/icons from web/icons/icon.svg:
#   32x32.png, 128x128.png, 128x128@2x.png (256 x 256), icon.icns, icon.ico.
# The results are kept in the repository; run this again after changing the
# SVG. Needs rsvg-convert (librsvg2-bin), png2icns (icnsutils) and icotool
# (icoutils), which scripts/setup.sh installs.
#   bash web/scripts/make-icons.sh
set -euo pipefail
icons="$(cd "$(dirname "$0")/../icons" && pwd)"
source_svg="$icons/icon.svg"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for tool in rsvg-convert png2icns icotool; do
  command -v "$tool" >/dev/null || { echo "make-icons: $tool is missing (run scripts/setup.sh)" >&2; exit 1; }
done

render() {  # render SIZE: the SVG as a SIZE x SIZE PNG in the work folder
  rsvg-convert --width "$1" --height "$1" --keep-aspect-ratio --format png "$source_svg" -o "$work/$1.png"
}
for size in 16 24 32 48 64 128 256 512 1024; do render "$size"; done

cp "$work/32.png" "$icons/32x32.png"
cp "$work/128.png" "$icons/128x128.png"
cp "$work/256.png" "$icons/128x128@2x.png"
# Each size as its own PNG entry in the Apple icon file.
png2icns "$icons/icon.icns" "$work"/{16,32,48,128,256,512,1024}.png >/dev/null
# The small sizes as bitmaps, 256 x 256 as a PNG entry (as Windows expects).
icotool --create --output="$icons/icon.ico" "$work"/{16,24,32,48,64}.png --raw="$work/256.png"
