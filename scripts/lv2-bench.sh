#!/usr/bin/env bash
# The LV2 plug-in's run() in a lilv host (tests/hosts/lv2host.c) at 64, 512 and 4096 frames per
# block, in CPU time per frame, against its bound: a 64-frame block may cost at most 1.25x the
# per-frame time of a 4096-frame one (what a block costs beyond its frames).
#   lv2-bench.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
host=$build/tests/hosts/lv2host
bundle_dir=$(cd "$(dirname "$(find "$build/ZelDizaruror_artefacts" -maxdepth 3 -name '*.lv2' -type d | head -1)")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tools/processor-reference" write-input "$work/in.wav" >/dev/null

printf '\nLV2 run() in a lilv host, drum loop, default settings, %s (%s cores)\n' \
    "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')" "$(nproc)"
printf '%-8s %14s %18s\n' block "ns per frame" "x 4096's"
# Three rounds, the block sizes taking turns, so that a slow spell of the machine weighs on all
# of them alike; each figure is the fastest of its rounds.
declare -A ns
for round in 1 2 3; do
    for block in 4096 512 64; do
        read -r _ took < <(LV2_PATH="$bundle_dir" taskset -c 0 "$host" urn:zel:dizaruror "$work/in.wav" "$work/out.wav" --bench $block)
        if [ -z "${ns[$block]:-}" ] || awk "BEGIN { exit !($took < ${ns[$block]}) }"; then
            ns[$block]=$took
        fi
    done
done
for block in 64 512 4096; do
    printf '%-8s %14.2f %17.2fx\n' $block "${ns[$block]}" "$(awk "BEGIN { print ${ns[$block]} / ${ns[4096]} }")"
done
awk "BEGIN { r = ${ns[64]} / ${ns[4096]}; printf \"64 frames: %.2fx the per-frame time of 4096 (bound 1.25x): %s\\n\", r, r <= 1.25 ? \"within\" : \"OVER\" }"
