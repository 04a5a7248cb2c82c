#!/usr/bin/env bash
# Installs the build into a fresh prefix and has the installed qpak make a self-extracting archive:
# the programs must find the stub in <prefix>/lib/quillpak from their own path, and the archive
# behind the stub must extract to the original bytes.
set -euo pipefail
build=$1
stub_searchable=${2:-1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/qpak bin/quillpak lib/quillpak/Quillpak.bin lib/quillpak/Help.htm \
         share/applications/quillpak.desktop share/mime/packages/quillpak.xml \
         share/icons/hicolor/scalable/apps/quillpak.svg share/icons/hicolor/256x256/apps/quillpak.png \
         share/man/man1/qpak.1 share/man/man1/quillpak.1 share/bash-completion/completions/qpak; do
    [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
[ ! -e "$prefix/bin/Quillpak.bin" ] || { echo "the stub landed beside the programs"; exit 1; }

mkdir "$work/in" "$work/out"
head -c 300000 /dev/urandom >"$work/in/noise.bin"
seq 1 20000 >"$work/in/numbers.txt"
(cd "$work/in" && "$prefix/bin/qpak" a -q --sfx "$work/set.run" noise.bin numbers.txt)

stub_size=$(stat -c %s "$prefix/lib/quillpak/Quillpak.bin")
cmp -n "$stub_size" "$prefix/lib/quillpak/Quillpak.bin" "$work/set.run" ||
    { echo "the output does not start with the installed stub"; exit 1; }
[ -x "$work/set.run" ] || { echo "the output cannot be run"; exit 1; }
if [ "$stub_searchable" = 1 ]; then
    "$prefix/bin/qpak" x -q -o "$work/out" "$work/set.run"
    cmp "$work/in/noise.bin" "$work/out/noise.bin"
    cmp "$work/in/numbers.txt" "$work/out/numbers.txt"
fi
# The installed completion offers a command's options, and the members of the archive on the line,
# from the installed qpak.
completions() {
    PATH="$prefix/bin:$PATH" bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
        _qpak 2>/dev/null; printf "%s\n" "${COMPREPLY[@]}"' _ \
        "$prefix/share/bash-completion/completions/qpak" "$@"
}
[ "$(completions qpak x -o | LC_ALL=C sort | tr '\n' ' ')" = "-o " ] || { echo "no -o for qpak x"; exit 1; }
[ "$(completions qpak l - | LC_ALL=C sort | tr '\n' ' ')" = "--help --key-file -h -k -v " ] ||
    { echo "qpak l's options: $(completions qpak l -)"; exit 1; }
(cd "$work/in" && "$prefix/bin/qpak" a -q "$work/plain.qpf" noise.bin numbers.txt)
[ "$(completions qpak x "$work/plain.qpf" n | LC_ALL=C sort | tr '\n' ' ')" = \
  "noise.bin numbers.txt " ] || { echo "members: $(completions qpak x "$work/plain.qpf" n)"; exit 1; }

# The installed pages render without a warning.
if command -v groff >/dev/null; then
    for page in qpak quillpak; do
        warnings=$(groff -man -Tutf8 -ww -z "$prefix/share/man/man1/$page.1" 2>&1)
        [ -z "$warnings" ] || { echo "$page.1: $warnings"; exit 1; }
    done
fi
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$prefix/share/applications/quillpak.desktop"
fi
echo "installed layout: qpak found the stub of $stub_size bytes in lib/quillpak"
