#!/usr/bin/env bash
# Paired comparison of the extended format's member coders with flac and zstd on the material
# that tools/audio-material.sh builds. Usage: tools/compare-codecs.sh BUILD_DIR [MATERIAL_DIR]
# Prints total sizes per kind of material, members that end up larger than zstd's own output
# plus 16 bytes, and hyperfine medians (5 runs) for coding and restoring the 16-bit stereo music.
set -euo pipefail
coder=$(realpath "$1")/bin/member_coder
material=${2:-/tmp/quillpak-material}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

total() { du -cb "$@" | tail -1 | cut -f1; }

sizes() {  # KIND: original, ours (-x, -x -m), flac -5, flac -8
    local kind=$1 f name
    mkdir -p "$scratch/$kind"
    for f in "$material/$kind"/*.wav; do
        name=$(basename "$f")
        "$coder" c "$f" "$scratch/$kind/$name.x"
        "$coder" c -m "$f" "$scratch/$kind/$name.m"
        "$coder" d "$scratch/$kind/$name.x" "$scratch/$kind/$name.back"
        cmp -s "$f" "$scratch/$kind/$name.back" || echo "MISMATCH $f"
        rm "$scratch/$kind/$name.back"
        flac -s -f -5 "$f" -o "$scratch/$kind/$name.5.flac"
        flac -s -f -8 "$f" -o "$scratch/$kind/$name.8.flac"
    done
    printf '%-8s original %11d  -x %11d  -x -m %11d  flac-5 %11d  flac-8 %11d\n' "$kind" \
        "$(total "$material/$kind"/*.wav)" "$(total "$scratch/$kind"/*.x)" \
        "$(total "$scratch/$kind"/*.m)" "$(total "$scratch/$kind"/*.5.flac)" \
        "$(total "$scratch/$kind"/*.8.flac)"
}

general() {  # KIND LEVEL CODER-FLAGS: members above zstd -LEVEL + 16 bytes
    local kind=$1 level=$2 flags=$3 f ours theirs over=0 count=0 sumOurs=0 sumTheirs=0
    for f in "$material/$kind"/*; do
        "$coder" c $flags "$f" "$scratch/g"
        ours=$(($(stat -c %s "$scratch/g") - 9))  # the tool's own size and coding bytes
        theirs=$(zstd -q -c "-$level" "$f" | wc -c)
        count=$((count + 1)); sumOurs=$((sumOurs + ours)); sumTheirs=$((sumTheirs + theirs))
        [ "$ours" -gt $((theirs + 16)) ] && over=$((over + 1))
    done
    printf '%-5s zstd -%-2s members %4d  above zstd+16: %3d  total ours %10d  zstd %10d\n' \
        "$kind" "$level" "$count" "$over" "$sumOurs" "$sumTheirs"
}

# TIMING_ONLY=1 skips the sizes.
if [ "${TIMING_ONLY:-0}" != 1 ]; then
    for kind in music16 mono speech pcm8 pcm24; do sizes "$kind"; done
    general text 3 ""
    general bin 3 ""
    general text 19 "-m"
    general bin 19 "-m"
fi

cd "$material/music16"
hyperfine -N --runs 5 --export-json "$scratch/encode.json" \
    "bash -c 'for f in *.wav; do $coder c \$f $scratch/\$f.q; done'" \
    "bash -c 'for f in *.wav; do flac -s -f -5 \$f -o $scratch/\$f.flac; done'" \
    "bash -c 'for f in *.wav; do flac -s -f -8 \$f -o $scratch/\$f.8.flac; done'" >/dev/null
hyperfine -N --runs 5 --export-json "$scratch/decode.json" \
    "bash -c 'for f in *.wav; do $coder d $scratch/\$f.q $scratch/\$f.out; done'" \
    "bash -c 'for f in *.wav; do flac -s -f -d $scratch/\$f.flac -o $scratch/\$f.out; done'" \
    >/dev/null
for timing in encode decode; do
    python3 -c 'import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print("%-8s median %7.2f s  %s" % (sys.argv[2], r["median"], r["command"]))' \
        "$scratch/$timing.json" "$timing"
done
