#!/usr/bin/env bash
# Measures the extended format (`qpak a -x`) beside its peers on the material of
# tools/audio-material.sh, every figure from one run on the same files:
#   - music: archiving time and size against flac -5 and -8, and extraction against flac -d;
#   - mono, speech, 8-bit and 24-bit recordings: size against flac -8, kind by kind;
#   - text and programs: every member against its own zstd -3 (with -m: zstd -19), plus 16 bytes;
#   - the mixed folder: archiving and extraction against tar | zstd -3 and zstd -d | tar x;
#   - peak memory of archiving one WAV made of all the music.
# Times are whole-process medians (hyperfine), so the machine should be otherwise idle.
# Usage: bench/extended-goals.sh BUILD_DIR [MATERIAL_DIR] [RUNS]
set -euo pipefail
qpak=$(realpath "$1")/bin/qpak
material=$(realpath "${2:-/tmp/quillpak-material}")
runs=${3:-5}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

medians() {
    python3 -c '
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    name, median, least = r["command"], r["median"], r["min"]
    print(f"  {name:<24} median {median:7.3f} s   (min {least:.3f} s)")
' "$1"
}
bytes() { du -cb "$@" | tail -1 | cut -f1; }
time_them() {  # time_them RUNS NAME COMMAND [NAME COMMAND ...]
    local count=$1
    shift
    local args=()
    while [ $# -gt 0 ]; do
        args+=(-n "$1" "$2")
        shift 2
    done
    hyperfine --runs "$count" --warmup 1 --export-json times.json "${args[@]}" >/dev/null 2>&1
    medians times.json
}

echo "$(nproc) processors; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

music=$material/music16
mkdir flac
echo "music: $(ls "$music"/*.wav | wc -l) WAVs, $(bytes "$music"/*.wav) bytes"
time_them "$runs" \
    "qpak a -x" "$qpak a -x -q -y x.qpf $music" \
    "flac -5" "flac -s -f -5 --output-prefix=flac/5- $music/*.wav" \
    "flac -8" "flac -s -f -8 --output-prefix=flac/8- $music/*.wav"
time_them 3 "qpak a -x -m" "$qpak a -x -m -q -y m.qpf $music"
printf '  sizes: qpak -x %d, qpak -x -m %d, flac -5 %d, flac -8 %d\n' "$(bytes x.qpf)" \
    "$(bytes m.qpf)" "$(bytes flac/5-*)" "$(bytes flac/8-*)"
time_them "$runs" \
    "qpak x" "rm -rf out && mkdir out && $qpak x -q -y -o out x.qpf" \
    "flac -d" "rm -rf dec && mkdir dec && flac -s -d --output-prefix=dec/ flac/8-*.flac"
diff -r out/music16 "$music" >/dev/null && echo "  qpak x restored every file byte for byte"

echo "recordings of other kinds, sizes (flac -8 beside):"
for kind in mono speech pcm8 pcm24; do
    rm -rf flac && mkdir flac
    "$qpak" a -x -q -y kind.qpf "$material/$kind"
    flac -s -f -8 --output-prefix=flac/ "$material/$kind"/*.wav 2>/dev/null
    printf '  %-7s qpak -x %10d   flac -8 %10d\n' "$kind" "$(bytes kind.qpf)" "$(bytes flac/*)"
done

# Packed sizes from the listing, "stored" being the member's own size.
packed_sizes() {
    "$qpak" l "$1" | awk 'NR > 1 && length($4) == 8 && $4 ~ /^[0-9a-f]+$/ {
        name = $0; sub(/^ *[^ ]+ +[^ ]+ +[^ ]+ +[^ ]+  /, "", name)
        n = split(name, parts, "\\"); print ($2 == "stored" ? $1 : $2), parts[n] }'
}
echo "text and programs, members larger than their own zstd + 16 bytes:"
for kind in text bin; do
    for setting in "-x:-3" "-x -m:-19"; do
        flags=${setting%%:*}
        level=${setting##*:}
        "$qpak" a $flags -q -y members.qpf "$material/$kind"
        over=0
        worst=-999999999
        while read -r packed name; do
            ours=$((packed))
            theirs=$(zstd -q -c "$level" "$material/$kind/$name" | wc -c)
            margin=$((ours - theirs))
            [ $margin -gt 16 ] && over=$((over + 1))
            [ $margin -gt $worst ] && worst=$margin
        done < <(packed_sizes members.qpf)
        printf '  %-4s qpak a %-6s vs zstd %-4s %d members over; largest margin %d bytes\n' \
            "$kind" "$flags" "$level" "$over" "$worst"
    done
done

mixed=$material/mixed
echo "mixed folder: $(find "$mixed" -type f | wc -l) files, $(du -sb "$mixed" | cut -f1) bytes"
time_them 3 \
    "qpak a -x" "$qpak a -x -q -y mixed.qpf $mixed" \
    "tar | zstd -3" "tar -C $material -cf - mixed | zstd -q -3 -f -o mixed.tar.zst"
printf '  sizes: qpak -x %d, tar | zstd -3 %d\n' "$(bytes mixed.qpf)" "$(bytes mixed.tar.zst)"
time_them 3 \
    "qpak x" "rm -rf mx && mkdir mx && $qpak x -q -y -o mx mixed.qpf" \
    "zstd -d | tar x" "rm -rf mz && mkdir mz && zstd -q -d -c mixed.tar.zst | tar -C mz -xf -"
diff -r mx/mixed "$mixed" >/dev/null && echo "  qpak x restored every file byte for byte"
rm -rf out dec mx mz

sox "$music"/*.wav joined.wav
for flags in "-x" "-x -m"; do
    /usr/bin/time -f "peak memory of qpak a $flags on one $(bytes joined.wav)-byte WAV: %M KB" \
        "$qpak" a $flags -q -y one.qpf joined.wav
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
