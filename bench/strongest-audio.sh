#!/usr/bin/env bash
# The strongest setting (`qpak a -x -m`) on recordings beside flac -8, wavpack -hh and wavpack
# -hhx6: the size of each recording and of each set, in bytes and against the others, and qpak's
# archiving and extraction times (whole process, one run, user CPU seconds), and the audio coding
# the archive chose (adaptive, or the linear audio coder when it was smaller on the trial).
# Two kinds of sets:
#   - the tuning sets of tools/audio-material.sh (music16, pcm24, mono, speech);
#   - the untuned set of tools/untuned-music.sh: music the coder was not tuned on.
# Every extraction is compared with its source. One recording at a time, so run it on an
# otherwise quiet machine for the times to mean much.
# Usage: bench/strongest-audio.sh BUILD_DIR [MATERIAL_DIR] [UNTUNED_DIR] [SET...]
#   SET is any of music16 pcm24 mono speech untuned (default: all of them).
set -euo pipefail
qpak=$(realpath "$1")/bin/qpak
material=$(realpath "${2:-/tmp/quillpak-material}")
untuned=$(realpath "${3:-/tmp/quillpak-untuned}")
shift $(($# < 3 ? $# : 3))
sets=("$@")
[ ${#sets[@]} -gt 0 ] || sets=(music16 pcm24 mono speech untuned)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

size() { stat -L -c %s "$1"; }
# Runs a command and prints "USER WALL" seconds.
timed() {
    /usr/bin/time -f '%U %e' -o "$scratch/time" "$@" >/dev/null 2>&1
    cat "$scratch/time"
}
pct() { python3 -c "import sys; a, b = map(int, sys.argv[1:]); print(f'{(a / b - 1) * 100:+6.2f}%')" "$1" "$2"; }

echo "$(nproc) processors; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for set in "${sets[@]}"; do
    folder=$material/$set
    [ "$set" = untuned ] && folder=$untuned
    echo
    echo "== $set ($folder)"
    printf '%-28s %-8s %11s %11s %11s %11s %9s %9s %9s %6s %6s\n' recording coding qpak flac-8 \
        wv-hh wv-hhx6 vs-flac vs-hh vs-hhx6 enc-s dec-s
    total_q=0 total_f=0 total_h=0 total_x=0 total_in=0 enc=0 dec=0
    for wav in "$folder"/*.wav; do
        name=$(basename "$wav")
        rm -rf "$scratch/out" "$scratch/a.qpf"
        read -r enc_user _ < <(timed "$qpak" a -x -m -q "$scratch/a.qpf" "$wav")
        read -r dec_user _ < <(timed "$qpak" x -q -o "$scratch/out" "$scratch/a.qpf")
        cmp -s "$wav" "$scratch/out/$name" || { echo "$name: extraction differs" >&2; exit 1; }
        flac -8 -s -f -o "$scratch/a.flac" "$wav"
        wavpack -q -y -hh "$wav" -o "$scratch/a.wv"
        wavpack -q -y -hhx6 "$wav" -o "$scratch/b.wv"
        coding=$("$qpak" l -v "$scratch/a.qpf" | sed -n 2p | awk '{print $4}')
        q=$(size "$scratch/a.qpf") f=$(size "$scratch/a.flac")
        h=$(size "$scratch/a.wv") x=$(size "$scratch/b.wv")
        printf '%-28s %-8s %11d %11d %11d %11d %9s %9s %9s %6.2f %6.2f\n' "$name" "$coding" "$q" \
            "$f" "$h" "$x" \
            "$(pct "$q" "$f")" "$(pct "$q" "$h")" "$(pct "$q" "$x")" "$enc_user" "$dec_user"
        total_q=$((total_q + q)) total_f=$((total_f + f)) total_h=$((total_h + h))
        total_x=$((total_x + x)) total_in=$((total_in + $(size "$wav")))
        enc=$(python3 -c "print($enc + $enc_user)") dec=$(python3 -c "print($dec + $dec_user)")
    done
    printf '%-28s %-8s %11d %11d %11d %11d %9s %9s %9s %6.2f %6.2f\n' TOTAL "" "$total_q" "$total_f" \
        "$total_h" "$total_x" "$(pct "$total_q" "$total_f")" "$(pct "$total_q" "$total_h")" \
        "$(pct "$total_q" "$total_x")" "$enc" "$dec"
    python3 -c "import sys; n, e, d = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]);
print(f'{n / 1e6:.1f} MB of recordings: archived at {n / 1e6 / max(e, 1e-9):.1f} MB/s, extracted at {n / 1e6 / max(d, 1e-9):.1f} MB/s per core (user CPU)')" \
        "$total_in" "$enc" "$dec"
done
