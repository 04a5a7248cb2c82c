#!/usr/bin/env bash
# Extraction and testing of one folder against zstd -d | tar x, as whole-process medians
# (hyperfine) with the CPU time beside the wall time: qpak x and qpak t of a plain and an
# extended archive, and of a tar | zstd -3 -T0 of the same folder. Every output starts from an
# empty folder and is checked byte for byte against the source once. The machine should be
# otherwise idle: the load average before and after is printed, and on a busy machine the CPU
# times say more than the wall times.
# Usage: bench/extraction.sh BUILD_DIR [FOLDER] [RUNS]
# FOLDER defaults to the mixed folder of tools/audio-material.sh.
set -euo pipefail
qpak=$(realpath "$1")/bin/qpak
folder=$(realpath "${2:-/tmp/quillpak-material/mixed}")
runs=${3:-7}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
name=$(basename "$folder")

echo "$(nproc) processors; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$name: $(find "$folder" -type f | wc -l) files, $(du -sb "$folder" | cut -f1) bytes"
"$qpak" a -q -y plain.qpf "$folder"
"$qpak" a -x -q -y extended.qpf "$folder"
tar -C "$(dirname "$folder")" -cf - "$name" | zstd -q -3 -T0 -o folder.tar.zst
printf 'sizes: plain %d, extended %d, tar | zstd -3 %d\n' "$(stat -c %s plain.qpf)" \
    "$(stat -c %s extended.qpf)" "$(stat -c %s folder.tar.zst)"

for archive in plain extended; do
    rm -rf out && mkdir out && "$qpak" x -q -y -o out "$archive.qpf"
    diff -r "out/$name" "$folder" >/dev/null || { echo "qpak x $archive differs" >&2; exit 1; }
done

hyperfine --runs "$runs" --warmup 1 --prepare 'rm -rf out && mkdir out' \
    --export-json times.json \
    -n "qpak x (plain)" "$qpak x -q -y -o out plain.qpf" \
    -n "qpak x (extended)" "$qpak x -q -y -o out extended.qpf" \
    -n "zstd -d | tar x" "zstd -q -d -c folder.tar.zst | tar -C out -xf -" \
    -n "qpak t (extended)" "$qpak t -q extended.qpf" \
    -n "zstd -d -c >/dev/null" "zstd -q -d -c folder.tar.zst >/dev/null" >/dev/null 2>&1
python3 -c '
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    name, median, least = r["command"], r["median"], r["min"]
    user, system = r["user"], r["system"]
    print(f"  {name:<24} median {median:6.3f} s (min {least:.3f})"
          f"   user {user:6.3f} s  system {system:6.3f} s")
' times.json
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
