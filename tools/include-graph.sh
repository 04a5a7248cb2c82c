#!/usr/bin/env bash
# Prints which folders include headers of which other folders, with the number of include lines:
# the layer graph as the sources have it. Usage: tools/include-graph.sh
set -euo pipefail
cd "$(dirname "$0")/.."
folder_of() {
    case $1 in
        platform/*) echo "$1" | cut -d/ -f1-2 ;;
        *) echo "$1" | cut -d/ -f1 ;;
    esac
}
git ls-files '*.cpp' '*.h' | while read -r file; do
    from=$(folder_of "$file")
    { grep -oE '^#include "[^"]+"' "$file" || true; } | sed -E 's/#include "([^"]+)"/\1/' | while read -r header; do
        [[ $header == */* ]] || continue
        to=$(folder_of "$header")
        if [ "$from" != "$to" ]; then echo "$from -> $to"; fi
    done
    if grep -qE "^#include <Q" "$file"; then echo "$from -> Qt"; fi
done | sort | uniq -c | awk '{printf "%-16s -> %-14s %4d\n", $2, $4, $1}'
