#!/usr/bin/env bash
# The demo: a drum loop made in code, rendered through the five factory presets, with a comparison
# sheet and pictures of the plug-in window, all in one folder.
#   demo.sh BUILD_DIR [OUTPUT_FOLDER]
set -euo pipefail
build=${1:-build}
out=${2:-out/demo}
mkdir -p "$out"
"$build/tools/zel-render" --force --demo "$out" # out/demo is ours to refresh
"$build/tools/editor-snapshots" "$out" | sed 's/^wrote /editor snapshot: /'

artefacts="$build/ZelDizaruror_artefacts/Release"
echo
echo "Built plug-ins (see the README to install them):"
for bundle in "$artefacts"/LV2/*.lv2 "$artefacts"/VST3/*.vst3 "$artefacts"/CLAP/*.clap "$artefacts"/Standalone/*; do
    [ -e "$bundle" ] && printf '  %s\n' "$(cd "$(dirname "$bundle")" && pwd)/$(basename "$bundle")"
done
echo
echo "Everything is in $(cd "$out" && pwd)"
