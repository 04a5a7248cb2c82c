#!/usr/bin/env bash
# Renders the program icon's hicolor PNGs from packaging/icons/quillpak.svg. The PNGs are kept in
# the repository so that building needs no SVG renderer; run this after changing the SVG.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/common.sh
install_packages librsvg2-bin

svg=packaging/icons/quillpak.svg
for size in 16 22 24 32 48 64 128 256; do
    folder=packaging/icons/hicolor/${size}x${size}/apps
    mkdir -p "$folder"
    rsvg-convert --width "$size" --height "$size" "$svg" --output "$folder/quillpak.png"
done
echo "Rendered $(ls packaging/icons/hicolor | wc -l) sizes under packaging/icons/hicolor"
