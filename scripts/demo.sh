#!/usr/bin/env bash
# Shows where the built plug-ins are.
set -euo pipefail
build=${1:-build}
artefacts="$build/ZelDizaruror_artefacts/Release"
echo
echo "Built plug-ins:"
for bundle in "$artefacts/LV2/ZEL DIZARUROR.lv2" "$artefacts/VST3/ZEL DIZARUROR.vst3" "$artefacts/Standalone/ZEL DIZARUROR"; do
    [ -e "$bundle" ] && printf '  %s\n' "$(cd "$(dirname "$bundle")" && pwd)/$(basename "$bundle")"
done
