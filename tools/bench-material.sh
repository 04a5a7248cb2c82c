#!/usr/bin/env bash
# Builds the two folders bench/peers.sh measures besides tools/audio-material.sh's mixed folder,
# into the same place (default /tmp/quillpak-material), and prints nothing else:
#   small/   5,000 small text files: documentation, copyright notes and manual pages
#   photos/  photographs and pictures as JPEG and PNG, made with ImageMagick from the desktop
#            backgrounds one Debian package ships
# Needs apt-get (for `apt-get download`), dpkg and ImageMagick's convert.
set -euo pipefail
out=${1:-/tmp/quillpak-material}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$out/small" "$out/photos"
mkdir -p "$out/small" "$out/photos"

# Text files below 64 KB, named after their paths; compressed manual pages unpacked until there
# are 5,000.
count=0
add_text() {  # add_text NAME: the text on standard input
    local target=$out/small/$1
    # Paths made flat may meet ("a_b/c" and "a/b_c"): the first keeps the name.
    if [ -e "$target" ]; then cat > /dev/null; return 0; fi
    cat > "$target"
    if [ "$(stat -c %s "$target")" -gt 0 ] && [ "$(stat -c %s "$target")" -lt 65536 ]; then
        count=$((count + 1))
    else
        rm -f "$target"
    fi
}
while read -r f && [ $count -lt 2500 ]; do
    add_text "$(echo "${f#/usr/share/}" | tr '/' '_')" < "$f"
done < <(find /usr/share/doc -type f ! -name '*.gz' ! -name '*.png' ! -name '*.jpg' | sort)
while read -r f && [ $count -lt 5000 ]; do
    zcat "$f" > "$work/page" 2>/dev/null || continue
    add_text "$(echo "${f#/usr/share/}" | tr '/' '_' | sed 's/\.gz$//')" < "$work/page"
done < <(find /usr/share/man -type f -name '*.gz' | sort)

# Each background as a full-size JPEG, a screen-size JPEG and PNG, and a small PNG.
(cd "$work" && apt-get download -qq gnome-backgrounds >/dev/null 2>&1)
dpkg -x "$work"/gnome-backgrounds_*.deb "$work/root"
for picture in "$work"/root/usr/share/backgrounds/gnome/*.webp; do
    [ "$(stat -c %s "$picture")" -gt 100000 ] || continue
    name=$(basename "${picture%.*}")
    convert "$picture" -quality 90 "$out/photos/$name.jpg"
    convert "$picture" -resize 1920x1920 -quality 85 "$out/photos/$name-1920.jpg"
    convert "$picture" -resize 1920x1920 "$out/photos/$name-1920.png"
    convert "$picture" -resize 640x640 "$out/photos/$name-640.png"
done
