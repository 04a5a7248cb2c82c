#!/usr/bin/env bash
# Whole-process timing of `qpak a -x` and `qpak a -x -m` against flac -5 and -8 on a folder of
# WAVs (default: the music of tools/audio-material.sh), with the total sizes, then peak memory
# of `qpak a -x` on all of them joined into one WAV.
# Usage: bench/archive-vs-flac.sh BUILD_DIR [WAV_DIR] [RUNS]
set -euo pipefail
qpak=$(realpath "$1")/bin/qpak
wavs=$(realpath "${2:-/tmp/quillpak-material/music16}")
runs=${3:-5}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
mkdir -p flac

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
hyperfine --runs "$runs" --warmup 1 --export-markdown times.md \
    -n "qpak a -x" "$qpak a -x -q -y x.qpf $wavs" \
    -n "qpak a -x -m" "$qpak a -x -m -q -y m.qpf $wavs" \
    -n "flac -5" "flac -s -f -5 --output-prefix=flac/5- $wavs/*.wav" \
    -n "flac -8" "flac -s -f -8 --output-prefix=flac/8- $wavs/*.wav"
cat times.md
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

total() { du -cb "$@" | tail -1 | cut -f1; }
printf 'sizes: wav %d  qpak -x %d  qpak -x -m %d  flac -5 %d  flac -8 %d\n' \
    "$(total "$wavs"/*.wav)" "$(total x.qpf)" "$(total m.qpf)" "$(total flac/5-*)" \
    "$(total flac/8-*)"

sox "$wavs"/*.wav joined.wav
for flags in "-x" "-x -m"; do
    /usr/bin/time -f "peak RSS of qpak a $flags on one $(stat -c %s joined.wav)-byte WAV: %M KB" \
        "$qpak" a $flags -q -y one.qpf joined.wav
done
