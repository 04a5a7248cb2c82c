#!/usr/bin/env bash
# qpak beside the archivers a user would pick instead, on the same files in the same run:
# whole-process medians (hyperfine) of archiving and of extracting, and the archives' sizes.
#   peers: tar | zstd -1, -3, -9, -19 (-T0), tar | xz -6 -T0, 7z a -mx=1, 5, 9, and on a folder
#          with WAVs flac -0, -5, -8 on the WAVs with the rest through tar | zstd -3
#   qpak:  a, a -x, a -x -m, a -x --fast; extraction with qpak x
# For each peer setting the table names the qpak setting that dominates it (at least as small
# and at least as fast: the fastest such), or says by how much the nearest one falls short.
# Folders: the mixed folder of tools/audio-material.sh and the small/ and photos/ folders of
# tools/bench-material.sh, or the folders named after MATERIAL_DIR.
# Usage: bench/peers.sh BUILD_DIR [MATERIAL_DIR [RUNS [FOLDER...]]]
#   RUNS (default 5) for every command but the slowest settings (zstd -19, xz -6, 7z -mx=5 and
#   -mx=9, qpak -x -m), which run SLOW_RUNS times (default 1). The machine should be idle.
set -euo pipefail
qpak=$(realpath "$1")/bin/qpak
material=$(realpath "${2:-/tmp/quillpak-material}")
runs=${3:-5}
slow_runs=${SLOW_RUNS:-1}
shift $(($# < 3 ? $# : 3))
folders=("$@")
[ ${#folders[@]} -gt 0 ] || folders=(mixed small photos)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

bytes() { du -cb "$@" | tail -1 | cut -f1; }

# measure KIND NAME RUNS PREPARE COMMAND: appends "KIND<TAB>NAME<TAB>median seconds" to times.tsv.
# A command run several times is run once before, uncounted: the first run after another command
# pays for reading its programs and files in, which the tenth of a second rows feel.
measure() {
    local warmup=0
    [ "$3" -gt 1 ] && warmup=1
    hyperfine --runs "$3" --warmup "$warmup" --prepare "$4" --export-json one.json "$5" \
        >/dev/null 2>&1 ||
        { echo "failed: $5" >&2; return 1; }
    python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' \
        one.json | xargs printf '%s\t%s\t%s\n' "$1" "$2" >> times.tsv
}

# archive NAME RUNS COMMAND OUTPUT... : times the archiving, records the outputs' size, then
# times the extraction given as the global `extract` into out/.
archive() {
    local name=$1 count=$2 command=$3
    shift 3
    measure create "$name" "$count" "rm -rf $*" "$command"
    printf 'size\t%s\t%s\n' "$name" "$(bytes "$@")" >> times.tsv
    measure extract "$name" "$runs" "rm -rf out && mkdir out" "$extract"
}

report() {
    python3 - "$1" <<'PY'
import sys
table = {}
for line in open("times.tsv"):
    kind, name, value = line.rstrip("\n").split("\t")
    table.setdefault(name, {})[kind] = float(value)
ours = {n: v for n, v in table.items() if n.startswith("qpak")}
peers = {n: v for n, v in table.items() if not n.startswith("qpak")}

def verdict(peer, kind):
    winners = [(v[kind], n) for n, v in ours.items()
               if v["size"] <= peer["size"] and v[kind] <= peer[kind]]
    if winners:
        t, n = min(winners)
        return f"{n:<16} {ours[n]['size']:>13,.0f} {t:8.3f}"
    smaller = [(v[kind], n) for n, v in ours.items() if v["size"] <= peer["size"]]
    if smaller:
        t, n = min(smaller)
        return f"none: {n} is {100 * (t / peer[kind] - 1):.0f}% slower"
    s, n = min((v["size"], n) for n, v in ours.items())
    return f"none: {n} is {100 * (s / peer['size'] - 1):.1f}% larger"

for kind, title in (("create", "archiving"), ("extract", "extraction")):
    print(f"  {title}:")
    print(f"    {'peer':<26} {'size':>13} {'time s':>8}   dominated by        size     time s")
    for n, v in sorted(peers.items(), key=lambda item: item[1]["size"]):
        print(f"    {n:<26} {v['size']:>13,.0f} {v[kind]:8.3f}   {verdict(v, kind)}")
    for n, v in sorted(ours.items(), key=lambda item: item[1]["size"]):
        print(f"    {n:<26} {v['size']:>13,.0f} {v[kind]:8.3f}")
PY
}

echo "$(nproc) processors; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for folder in "${folders[@]}"; do
    source_dir=$material/$folder
    parent=$(dirname "$source_dir")
    base=$(basename "$source_dir")
    : > times.tsv
    echo "$folder: $(find "$source_dir" -type f | wc -l) files, $(du -sb "$source_dir" | cut -f1) bytes"
    tar_of="tar cf - -C $parent $base"
    extract="zstd -d -c a.tzst | tar xf - -C out"
    for level in 1 3 9 19; do
        count=$runs
        [ "$level" = 19 ] && count=$slow_runs
        archive "tar | zstd -$level -T0" "$count" "$tar_of | zstd -q -$level -T0 > a.tzst" a.tzst
    done
    extract="xz -d -T0 -c a.txz | tar xf - -C out"
    archive "tar | xz -6 -T0" "$slow_runs" "$tar_of | xz -6 -T0 > a.txz" a.txz
    extract="7z x -y -oout a.7z > /dev/null"
    for level in 1 5 9; do
        count=$runs
        [ "$level" != 1 ] && count=$slow_runs
        archive "7z a -mx=$level" "$count" "7z a -mx=$level a.7z $source_dir > /dev/null" a.7z
    done
    if compgen -G "$source_dir/*.wav" > /dev/null; then
        extract="flac -d -s -f --output-prefix=out/ fl/*.flac && zstd -d -c rest.tzst | tar xf - -C out"
        # tar's --exclude covers only the names after it.
        for level in 0 5 8; do
            archive "flac -$level + zstd -3" "$runs" \
                "mkdir -p fl && flac -$level -s -f --output-prefix=fl/ $source_dir/*.wav && \
                 tar cf - --exclude='*.wav' -C $parent $base | zstd -q -3 -T0 > rest.tzst" \
                fl rest.tzst
        done
    fi
    extract="$qpak x -q -y -o out a.qpf"
    archive "qpak a" "$runs" "$qpak a -q -y a.qpf $source_dir" a.qpf
    archive "qpak a -x" "$runs" "$qpak a -x -q -y a.qpf $source_dir" a.qpf
    archive "qpak a -x -m" "$slow_runs" "$qpak a -x -m -q -y a.qpf $source_dir" a.qpf
    archive "qpak a -x --fast" "$runs" "$qpak a -x --fast -q -y a.qpf $source_dir" a.qpf
    report "$folder"
done
