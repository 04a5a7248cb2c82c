#!/usr/bin/env bash
# Fails when a C++ file differs from what clang-format makes of it with the repository's
# .clang-format. Usage: tools/check-format.sh [BASE]  (with BASE, only the files changed since that
# commit; without, every tracked file)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -gt 0 ]; then
    mapfile -t files < <(git diff --name-only --diff-filter=d "$1" -- '*.cpp' '*.h')
else
    mapfile -t files < <(git ls-files '*.cpp' '*.h')
fi
[ ${#files[@]} -eq 0 ] && exit 0
if ! clang-format --dry-run --Werror "${files[@]}"; then
    echo "Some files are not formatted: run clang-format -i on them." >&2
    exit 1
fi
echo "Formatting checked: ${#files[@]} files"
