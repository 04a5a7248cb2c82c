#!/usr/bin/env bash
# Installs what building the programs needs, builds them (quillpak, qpak, decanter and the
# self-extractor stub beside them, no tests) as a release into build/ and starts the archiver
# window, quillpak, with FILE in its list when one is given. Without a display it says so and runs
# the command-line front end, qpak, instead: `./run.sh` shows its usage, `./run.sh FILE` lists FILE
# when it is an archive and otherwise compresses it into FILE.qpf beside it.
set -euo pipefail
cd "$(dirname "$0")"
source tools/common.sh

install_packages "${QUILLPAK_PACKAGES[@]}"
# A new tree leaves the tests and benchmarks out; one that test.sh made keeps them configured,
# but only the programs are built here either way.
options=(-DCMAKE_BUILD_TYPE=Release)
[ -f build/CMakeCache.txt ] || options+=(-DQUILLPAK_TESTS=OFF -DQUILLPAK_BENCH=OFF)
build_targets build quillpak qpak decanter quillpak_stub -- "${options[@]}"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec build/bin/quillpak "$@"
fi

qpak=build/bin/qpak
echo "No display to show the archiver window on; running the command-line front end, qpak." >&2
if [ $# -eq 0 ]; then
    exec "$qpak" --help
elif [ "${1##*.}" = "qpf" ]; then
    exec "$qpak" l "$1"
else
    exec "$qpak" a "$1.qpf" "$1"
fi
