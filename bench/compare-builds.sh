#!/usr/bin/env bash
# Times two builds of qpak on the same files, command by command, as whole-process medians
# (hyperfine, runs of the two alternating), and checks that both write the same archive bytes:
# a restructuring of the engine must keep both its bytes and its speed.
#   qpak a, a -m, a -x, and x of the -x archive.
# Usage: bench/compare-builds.sh OLD_QPAK NEW_QPAK FOLDER [RUNS]
# FOLDER: for example a few recordings and a text folder from tools/audio-material.sh.
set -euo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
folder=$(realpath "$3")
runs=${4:-5}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/old" "$scratch/new"

for options in "" "-m" "-x"; do
    name=archive${options// /}.qpf
    "$old" a $options -y -q "$scratch/old/$name" "$folder"
    "$new" a $options -y -q "$scratch/new/$name" "$folder"
    cmp -s "$scratch/old/$name" "$scratch/new/$name" ||
        { echo "qpak a $options: the builds write different bytes" >&2; exit 1; }
    hyperfine -N -r "$runs" -w 1 \
        -n "old a $options" "$old a $options -y -q $scratch/old/$name $folder" \
        -n "new a $options" "$new a $options -y -q $scratch/new/$name $folder"
done
hyperfine -N -r "$runs" -w 1 \
    -n "old x" "$old x -y -q -o $scratch/old/out $scratch/new/archive-x.qpf" \
    -n "new x" "$new x -y -q -o $scratch/new/out $scratch/new/archive-x.qpf"
