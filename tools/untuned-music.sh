#!/usr/bin/env bash
# Builds a set of 16-bit stereo 44.1 kHz music from Debian packages that tools/audio-material.sh
# does not use (default /tmp/quillpak-untuned), so that the audio coders can be measured on music
# they were not tuned on. The Vorbis tracks are decoded without dither. Needs apt-get download,
# dpkg and sox.
set -euo pipefail
out=${1:-/tmp/quillpak-untuned}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

(cd "$work" && apt-get download -qq lincity-ng-data xmoto-data >/dev/null 2>&1)
for deb in "$work"/*.deb; do dpkg -x "$deb" "$work/root"; done

for track in 01 02 03; do
    sox -D "$work/root/usr/share/games/lincity-ng/music/default/$track "*.ogg \
        -b 16 -r 44100 -c 2 "$out/lincity-$track.wav"
done
for name in batcave menu legolodio foxrun; do
    sox -D "$work/root/usr/share/games/xmoto/Textures/Musics/$name.ogg" \
        -b 16 -r 44100 -c 2 "$out/xmoto-$name.wav"
done
