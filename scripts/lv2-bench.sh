#!/usr/bin/env bash
# The LV2 plug-in's run() in a lilv host (tests/hosts/lv2host.c) at 64, 512 and 4096 frames per
# block, in CPU time per frame, against its bound: a 64-frame block may cost at most 1.25x the
# per-frame time of a 4096-frame one (what a block costs beyond its frames). A peer measured in
# the same rounds: Ardour's stereo compressor (ardour-lv2-plugins), another dynamics plug-in that
# follows an envelope every sample, written in plain C against LV2 itself.
#   lv2-bench.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
host=$build/tests/hosts/lv2host
bundle_dir=$(cd "$(dirname "$(find "$build/ZelDizaruror_artefacts" -maxdepth 3 -name '*.lv2' -type d | head -1)")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tools/processor-reference" write-input "$work/in.wav" >/dev/null

peer_uri='urn:ardour:a-comp#stereo'
peer_dir=/usr/lib/lv2

printf '\nLV2 run() in a lilv host, drum loop, default settings, %s (%s cores)\n' \
    "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')" "$(nproc)"
# Three rounds, the block sizes and the two plug-ins taking turns, so that a slow spell of the
# machine weighs on all of them alike; each figure is the fastest of its rounds.
declare -A ns
measure() { # measure KEY LV2_PATH URI BLOCK: keeps the fastest ns per frame under KEY
    local took
    read -r _ took < <(LV2_PATH="$2" taskset -c 0 "$host" "$3" "$work/in.wav" "$work/out.wav" --bench "$4")
    if [ -z "${ns[$1]:-}" ] || awk "BEGIN { exit !($took < ${ns[$1]}) }"; then
        ns[$1]=$took
    fi
}
have_peer=false
LV2_PATH=$peer_dir lv2info "$peer_uri" >/dev/null 2>&1 && have_peer=true
for round in 1 2 3; do
    for block in 4096 512 64; do
        measure "ours $block" "$bundle_dir" urn:zel:dizaruror $block
        if $have_peer; then
            measure "peer $block" "$peer_dir" "$peer_uri" $block
        fi
    done
done
printf '%-8s %14s %12s' block "ns per frame" "x 4096's"
$have_peer && printf ' %16s %12s %14s' "peer ns/frame" "x 4096's" "ours / peer"
printf '\n'
for block in 64 512 4096; do
    ours=${ns[ours $block]}
    printf '%-8s %14.2f %11.2fx' $block "$ours" "$(awk "BEGIN { print $ours / ${ns[ours 4096]} }")"
    if $have_peer; then
        peer=${ns[peer $block]}
        printf ' %16.2f %11.2fx %13.2fx' "$peer" "$(awk "BEGIN { print $peer / ${ns[peer 4096]} }")" \
            "$(awk "BEGIN { print $ours / $peer }")"
    fi
    printf '\n'
done
$have_peer || printf 'The peer (%s in %s) is not installed: scripts/setup.sh installs it.\n' "$peer_uri" "$peer_dir"
awk "BEGIN { r = ${ns[ours 64]} / ${ns[ours 4096]}; printf \"64 frames: %.2fx the per-frame time of 4096 (bound 1.25x): %s\\n\", r, r <= 1.25 ? \"within\" : \"OVER\" }"
