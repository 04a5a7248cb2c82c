#!/usr/bin/env bash
# Measures what qpak's archives weigh beside general-purpose compressors on real material taken
# from Debian packages, and prints a Markdown table (compressed size as % of the original; lower
# is better). The material is made afresh each run in a temporary folder; nothing is kept.
# Usage: tools/measure-ratios.sh [QPAK]   (default: build/bin/qpak)
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/common.sh
install_packages sound-theme-freedesktop espeak-ng sox libsox-fmt-all imagemagick xz-utils zstd dpkg-dev >&2

qpak=$(realpath "${1:-build/bin/qpak}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Real photographs: the sample pictures of an image-processing library's Debian package, taken
# out of the package file without installing it.
apt-get download -qq python3-skimage >/dev/null 2>&1
dpkg-deb --fsys-tarfile python3-skimage_*.deb |
    tar -x --wildcards --strip-components=7 -C . \
        './usr/lib/python3/dist-packages/skimage/data/'{camera,coins,moon,astronaut}.png

mkdir speech speech-8bit speech-8bit-wav effects-stereo effects-mono photos-grey photos-colour text binaries \
      compressed
# Synthesised speech of the first paragraphs of a licence, 22 050 Hz mono 16-bit, and the same
# at 8 kHz in 8 bits: signed (AIFF) and unsigned (WAV).
head -c 6000 /usr/share/common-licenses/GPL-3 >speech.txt
espeak-ng -f speech.txt -w speech/licence.wav
sox speech/licence.wav -r 8000 -b 8 -e signed speech-8bit/licence.aiff
sox speech/licence.wav -r 8000 -b 8 -e unsigned speech-8bit-wav/licence.wav
# The desktop's sound effects (stereo recordings), decoded, and the same downmixed to mono.
for f in /usr/share/sounds/freedesktop/stereo/*.oga; do
    name=$(basename "$f" .oga)
    sox "$f" -b 16 "effects-stereo/$name.wav"
    sox "$f" -b 16 "effects-mono/$name.wav" remix -
done
for p in camera coins moon; do convert "$p.png" -colorspace Gray -depth 8 "photos-grey/$p.pgm"; done
convert astronaut.png -depth 8 photos-colour/astronaut.ppm
cp /usr/share/common-licenses/* text/
for b in bash ls cp tar grep sed gzip dpkg; do cp "$(command -v "$b")" binaries/; done
cp /usr/share/sounds/freedesktop/stereo/*.oga compressed/
cp /usr/share/doc/*/changelog.Debian.gz compressed/ 2>/dev/null || true

percent() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f %%", 100 * a / b }'; }
echo "| material | files | bytes | qpak | qpak -m | gzip -9 | xz -9 | zstd -19 |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
for set in speech speech-8bit speech-8bit-wav effects-mono effects-stereo photos-grey photos-colour text binaries \
           compressed; do
    files=$(find "$set" -type f | wc -l)
    bytes=$(find "$set" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
    (cd "$set" && "$qpak" a -q "../$set.qpf" ./*)
    (cd "$set" && "$qpak" a -q -m "../$set-m.qpf" ./*)
    tar -cf "$set.tar" "$set"
    row="| $set | $files | $bytes | $(percent "$(stat -c %s "$set.qpf")" "$bytes")"
    row+=" | $(percent "$(stat -c %s "$set-m.qpf")" "$bytes")"
    row+=" | $(percent "$(gzip -9 -c "$set.tar" | wc -c)" "$bytes")"
    row+=" | $(percent "$(xz -9 -c "$set.tar" | wc -c)" "$bytes")"
    row+=" | $(percent "$(zstd -19 -q -c "$set.tar" | wc -c)" "$bytes") |"
    echo "$row"
done
