#!/usr/bin/env bash
# Fails when a C or C++ file of the repository differs from what clang-format makes of it, and names
# the files. Pinned to clang-format 14 (Debian 12's), since other versions format some constructs
# differently.   usage: scripts/check-format.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
formatter=$(command -v clang-format-14 || command -v clang-format) || { echo "clang-format is not installed"; exit 1; }
mapfile -d '' files < <(git ls-files -z -- '*.c' '*.cpp' '*.h')
[ "${#files[@]}" -gt 0 ] || { echo "no source files found (not a git checkout?)"; exit 1; }
unformatted=()
for file in "${files[@]}"; do
    "$formatter" --dry-run -Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done
if [ "${#unformatted[@]}" -gt 0 ]; then
    echo "not formatted with $("$formatter" --version | head -n1); run: $formatter -i <file>"
    printf '  %s\n' "${unformatted[@]}"
    exit 1
fi
echo "${#files[@]} files formatted"
