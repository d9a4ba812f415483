#!/usr/bin/env bash
# Validates the LV2 bundle's Turtle files against the LV2 vocabularies Debian installs
# (lv2_validate, package lv2-dev; its checker sord_validate comes with sordi).
#   lv2-validate.sh BUNDLE
# lv2_validate passes its arguments on unquoted, so a path with a space "validates" nothing and
# still reports no errors: the bundle is validated as a copy under a path without spaces, and the
# checker must neither skip a file (it counts skipped ones too) nor see fewer than it was given.
set -euo pipefail
bundle=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
case "$work" in *[[:space:]]*) echo "temporary folder $work has a space"; exit 1 ;; esac

cp -r "$bundle" "$work/bundle.lv2"
files=("$work"/bundle.lv2/*.ttl)
[ -e "${files[0]}" ] || { echo "no .ttl files in $bundle"; exit 1; }
echo '# empty' > "$work/empty.ttl"

# "Found N errors among M files (checked ...)"
summary() { sed -n 's/^Found \([0-9]*\) errors among \([0-9]*\) files.*/\1 \2/p' "$1"; }

lv2_validate "$work/empty.ttl" > "$work/baseline.log" 2>&1 || true
lv2_validate "${files[@]}" > "$work/bundle.log" 2>&1 || true
read -r _ baseFiles < <(summary "$work/baseline.log") || { cat "$work/baseline.log"; exit 1; }
read -r errors readFiles < <(summary "$work/bundle.log") || { cat "$work/bundle.log"; exit 1; }

grep -v '^Skipping file /usr/' "$work/bundle.log" || true
expected=$((baseFiles - 1 + ${#files[@]}))
echo "errors $errors; files read $readFiles, expected $expected (${#files[@]} of the bundle)"
if grep -v '^Skipping file /usr/' "$work/bundle.log" | grep -q '^Skipping file' || [ "$readFiles" -ne "$expected" ]; then
    echo "the validator did not read every file of the bundle"
    exit 1
fi
[ "$errors" -eq 0 ]
