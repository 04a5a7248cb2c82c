#!/usr/bin/env bash
# Installs the build into a fresh prefix and has the installed qpak make a self-extracting archive:
# the programs must find the stub in <prefix>/lib/quillpak from their own path, and the archive
# behind the stub must extract to the original bytes. The file managers' actions must be where
# their file managers look, parse as the key files those read, and run options quillpak takes.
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

service_menus=(share/kio/servicemenus/quillpak-archive.desktop
               share/kio/servicemenus/quillpak-compress.desktop)
nemo_actions=(share/nemo/actions/quillpak-extract-here.nemo_action
              share/nemo/actions/quillpak-open.nemo_action
              share/nemo/actions/quillpak-compress.nemo_action)
tap=libexec/thunar-archive-plugin/quillpak.tap
for f in "${service_menus[@]}" "${nemo_actions[@]}" "$tap"; do
    [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
if [ ! -x "$prefix/$tap" ] || ! sh -n "$prefix/$tap"; then
    echo "$tap is not a runnable script"
    exit 1
fi

# Checks a key file as its file manager reads it: only groups, comments and key=value lines;
# the first group is $2; every group named in Actions= is there; every group that runs something
# has a Name and runs quillpak; the keys in $3 (words, "a|b" for either) are in the first group.
check_key_file() {
    awk -v first="$2" -v required="$3" '
        function fail(why) { print FILENAME ": " why; failed = 1; exit 1 }
        /^[ \t]*(#|$)/ { next }
        /^\[[^]]+\]$/ {
            group = substr($0, 2, length($0) - 2)
            if (!seen++ && group != first) fail("first group is [" group "], not [" first "]")
            groups[group] = 1
            next
        }
        !/^[A-Za-z0-9-]+(\[[^]]+\])?=/ { fail("not a key: " $0) }
        {
            key = substr($0, 1, index($0, "=") - 1); value = substr($0, index($0, "=") + 1)
            keys[group, key] = value
            if (key == "Exec" && value !~ /^quillpak( |$)/) fail("runs " value)
            if (key == "Exec") execs[group] = 1
            if (group == first && key == "Actions") actions = value
        }
        END {
            if (failed) exit 1
            n = split(required, wanted, " ")
            for (i = 1; i <= n; i++) {
                m = split(wanted[i], either, "|"); found = 0
                for (j = 1; j <= m; j++) if ((first, either[j]) in keys) found = 1
                if (!found) fail("no " wanted[i] " in [" first "]")
            }
            n = split(actions, named, ";")
            for (i = 1; i <= n; i++) {
                if (named[i] == "") continue
                if (!(("Desktop Action " named[i]) in groups)) fail("no group for action " named[i])
            }
            for (g in execs) if (!((g, "Name") in keys)) fail("[" g "] runs without a Name")
        }' "$1"
}
for f in "${service_menus[@]}"; do
    check_key_file "$prefix/$f" "Desktop Entry" "Type MimeType Actions X-KDE-ServiceTypes"
done
for f in "${nemo_actions[@]}"; do
    check_key_file "$prefix/$f" "Nemo Action" "Name Exec Selection Mimetypes|Extensions"
done
# Every option an action passes is one quillpak documents.
help=$("$prefix/bin/quillpak" --help)
grep -ho -- '--[a-z-]*[a-z]' "$prefix/$tap" "${service_menus[@]/#/$prefix/}" \
    "${nemo_actions[@]/#/$prefix/}" | sort -u | while read -r option; do
    grep -q -- "$option" <<<"$help" || { echo "quillpak --help does not know $option"; exit 1; }
done
if command -v update-mime-database >/dev/null; then
    update-mime-database "$prefix/share/mime" >/dev/null 2>&1
    grep -qx 'application/x-quillpak:\*\.qpf' "$prefix/share/mime/globs" ||
        { echo "the file type does not claim *.qpf"; exit 1; }
fi
echo "installed layout: qpak found the stub of $stub_size bytes in lib/quillpak"
