#!/usr/bin/env bash
# Makes the pinned archives of tests/pinned: writes their inputs with the build's pinned_inputs,
# runs a copy of the build's qpak (beside the stand-in stub, for --sfx) on them, checks that each
# archive extracts to its inputs, and writes the archives and manifest.txt into OUT-DIR.
# Usage: tools/make-pinned-archives.sh OUT-DIR [BUILD-DIR]   (BUILD-DIR default: build)
#
# Pinned archives are never remade. When the writer changes on purpose, the old archives stay (what
# was written must stay readable): drop their "made" lines from the manifest, make a new set into
# a scratch folder and add the archives that are new, under new names.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { echo "usage: $0 OUT-DIR [BUILD-DIR]" >&2; exit 2; }
out=$(realpath -m "$1")
build=$(realpath "${2:-build}")
if [ -e "$out/manifest.txt" ]; then
    echo "$out/manifest.txt exists: pinned archives are never remade" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/prog" "$work/in" "$work/x" "$out/archives"
cp "$build/bin/qpak" "$work/prog/qpak"
"$build/bin/pinned_inputs" "$work/in" "$work/prog/Quillpak.bin"
qpak="$work/prog/qpak"

# archive | key | options | folder
recipes=(
    "v10-blocks.qpf|||blocks"
    "v10-key.qpf|Pinned-Key-10||blocks"
    "v10-split.qpf||-s 4|blocks"
    "v10-sfx.bin||--sfx|blocks"
    "v11-media.qpf||-x|media"
    "v11-media-max.qpf||-x -m|media"
    "v11-key.qpf|Pinned-Key-11|-x|small"
    "v11-split-key.qpf|Pinned-Split-11|-x -s 4|small"
    "v11-sfx.bin||-x --sfx|small"
    "v12-media.qpf||-x|media"
    "v12-media-max.qpf||-x -m|media"
    "v12-sealed.qpf|Pinned-sealed-12|-x|small"
    "v12-split-sealed.qpf|Pinned-split-12|-x -s 4|small"
    "v12-sfx.bin||-x --sfx|small"
    "v13-media-max.qpf||-x -m|media"
    "v13-adaptive-sealed.qpf|Pinned-sealed-13|-x -m|adaptive"
    "v14-media-max.qpf||-x -m|media"
    "v14-adaptive-sealed.qpf|Pinned-sealed-14|-x -m|adaptive"
    "v15-small.qpf||-x|small"
    "v15-media-max.qpf||-x -m|media"
    "v15-sealed.qpf|Pinned-sealed-15|-x|small"
    "v15-sfx.bin||-x --sfx|small"
    "v16-small.qpf||-x|small"
    "v16-media-max.qpf||-x -m|media"
    "v16-sealed.qpf|Pinned-sealed-16|-x|small"
    "v16-split-sealed.qpf|Pinned-split-16|-x -s 4|small"
    "v16-sfx.bin||-x --sfx|small"
    "v17-media-max.qpf||-x -m|media"
    "v17-adaptive-sealed.qpf|Pinned-sealed-17|-x -m|adaptive"
    "v17-quick.qpf||-x -m|quick"
    "v18-photos.qpf||-x -m|photos"
    "v18-photos-sealed.qpf|Pinned-sealed-18|-x -m|photos"
)

{
    echo "# Archives written by $("$qpak" --version) at commit $(git rev-parse --short HEAD) with"
    echo "# tools/make-pinned-archives.sh, from the inputs of PinnedInputs.cpp. Never remade: see"
    echo "# the script."
    echo "# archive FILE [PIECE...]          the archive and its pieces, in archives/"
    echo "# key KEY                          its key"
    echo "# made ARG...                      qpak's arguments that wrote it, run in the inputs' folder"
    echo "# member SIZE SHA-256 STORED-NAME  each member"
} >"$out/manifest.txt"

for recipe in "${recipes[@]}"; do
    IFS='|' read -r name key options folder <<<"$recipe"
    made="a -q ${key:+-k $key }${options:+$options }$name $folder"
    # shellcheck disable=SC2086  # the arguments are words
    (cd "$work/in" && "$qpak" $made)
    files=("$name")
    for piece in "$work/in/${name%.*}".*; do
        [ "${piece##*/}" = "$name" ] || files+=("${piece##*/}")
    done
    "$qpak" x -q ${key:+-k "$key"} -o "$work/x/$name" "$work/in/$name"
    {
        echo
        echo "archive ${files[*]}"
        [ -z "$key" ] || echo "key $key"
        echo "made $made"
        (cd "$work/x/$name" && find . -type f | LC_ALL=C sort) | while read -r member; do
            cmp "$work/x/$name/$member" "$work/in/$member"
            echo "member $(stat -c %s "$work/in/$member")" \
                "$(sha256sum <"$work/in/$member" | cut -d' ' -f1) ${member//\//\\}"
        done
    } >>"$out/manifest.txt"
    (cd "$work/in" && mv "${files[@]}" "$out/archives/")
done
ls -l "$out/archives"
du -sb "$out/archives"
