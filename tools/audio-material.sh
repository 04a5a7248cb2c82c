#!/usr/bin/env bash
# Builds test material for the extended format from recordings that Debian packages ship, into
# a folder outside the repository (default /tmp/quillpak-material), and prints nothing else:
#   music16/  16-bit stereo 44.1 kHz music (the packages' Vorbis music decoded, no dither added)
#   mono/     the same music mixed to one channel
#   speech/   speech made with espeak-ng, and the packages' recorded sound effects (WAV)
#   pcm8/     music as 8-bit unsigned mono 22.05 kHz
#   pcm24/    music as 24-bit stereo
#   text/     documentation text; bin/  program files
#   mixed/    a bit of everything, plus already-compressed files
# Needs apt-get (for `apt-get download`), dpkg, sox and espeak-ng.
set -euo pipefail
out=${1:-/tmp/quillpak-material}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"/{music16,mono,speech,pcm8,pcm24,text,bin,mixed}

(cd "$work" && apt-get download -qq extremetuxracer-data frozen-bubble-data sound-theme-freedesktop \
    >/dev/null 2>&1)
for deb in "$work"/*.deb; do dpkg -x "$deb" "$work/root"; done

for ogg in "$work"/root/usr/share/games/etr/music/*.ogg "$work"/root/usr/share/games/frozen-bubble/snd/*zik*.ogg; do
    name=$(basename "${ogg%.*}")
    sox -D "$ogg" -b 16 -r 44100 -c 2 "$out/music16/$name.wav"
    sox -D "$ogg" -b 16 -r 44100 -c 1 "$out/mono/$name.wav"
    sox -D "$ogg" -b 8 -e unsigned -r 22050 -c 1 "$out/pcm8/$name.wav"
    sox -D "$ogg" -b 24 -r 48000 -c 2 "$out/pcm24/$name.wav"
done
cp "$work"/root/usr/share/games/etr/sounds/*.wav "$out/speech/"
for oga in "$work"/root/usr/share/sounds/freedesktop/stereo/*.oga; do
    sox -D "$oga" -b 16 "$out/speech/$(basename "${oga%.*}").wav"
done
i=0
for doc in /usr/share/common-licenses/GPL-3 /usr/share/common-licenses/Apache-2.0 \
           /usr/share/common-licenses/Artistic; do
    i=$((i + 1))
    espeak-ng -s 160 -w "$out/speech/espeak$i.wav" -f "$doc" >/dev/null 2>&1 || true
done

find /usr/share/doc -name '*.gz' | sort | sed -n '1,300p' | while read -r f; do
    zcat "$f" > "$out/text/$(echo "$f" | tr '/' '_' | sed 's/\.gz$//')" 2>/dev/null || true
done
cp /usr/share/common-licenses/* "$out/text/" 2>/dev/null || true
for b in /usr/bin/cmake /usr/bin/sox /usr/bin/gdb /usr/bin/ninja /usr/bin/git /usr/bin/flac; do
    [ -f "$b" ] && cp "$b" "$out/bin/"
done
cp /usr/lib/x86_64-linux-gnu/libstdc++.so.6 "$out/bin/" 2>/dev/null || true

cp "$out"/music16/*.wav "$out"/speech/*.wav "$out/mixed/"
cp -r "$out/text" "$out/bin" "$out/mixed/"
cp "$work"/debs/*.deb "$out/mixed/" 2>/dev/null || cp "$work"/*.deb "$out/mixed/"
find /usr/share/icons -name '*.png' | sort | sed -n '1,200p' | while read -r f; do
    cp "$f" "$out/mixed/$(echo "$f" | tr '/' '_')"
done
