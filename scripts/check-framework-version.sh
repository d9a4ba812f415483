#!/usr/bin/env bash
# Checks that a built plug-in binary carries the framework version it must be built with: JUCE
# compiles its version text ("JUCE v8.0.4") into every plug-in.
#   check-framework-version.sh BINARY VERSION
set -euo pipefail
binary=$1 version=$2
[ -f "$binary" ] || { echo "no such binary: $binary" >&2; exit 1; }
found=$(LC_ALL=C grep -a -o 'JUCE v[0-9]*\.[0-9]*\.[0-9]*' "$binary" | sort -u)
if [ "$found" != "JUCE v$version" ]; then
    echo "$binary: expected JUCE v$version, found: ${found:-no version marker}" >&2
    exit 1
fi
echo "$binary: JUCE v$version"
