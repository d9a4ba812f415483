#!/usr/bin/env bash
# The renderer's throughput and peak memory on long files: one file alone, then a batch with one
# job per core. Real-time factor = seconds of audio rendered per second of wall-clock time.
#   render-bench.sh BUILD_DIR [MINUTES]
set -euo pipefail
build=${1:-build}
minutes=${2:-10}
render=$build/tools/zel-render
peak=$build/tools/peak-memory
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cores=$(nproc)

sox -n -r 48000 -c 2 -b 32 -e floating-point "$work/long.wav" synth $((minutes * 60)) pinknoise
mkdir "$work/batch" "$work/batch-out"
for i in $(seq $((2 * cores))); do cp "$work/long.wav" "$work/batch/take$i.wav"; done

# Prints: wall seconds and peak resident MiB of one zel-render run.
measure() {
    local started ended
    started=$(date +%s.%N)
    "$peak" "$work/peak.kib" "$render" --preset Punch "$@" >/dev/null 2>&1
    ended=$(date +%s.%N)
    echo "$(awk "BEGIN { print $ended - $started }") $(($(cat "$work/peak.kib") / 1024))"
}

audio=$((minutes * 60))
printf '\nzel-render, %s-minute stereo 32-bit float WAV at 48 kHz, preset Punch, %s\n' "$minutes" \
    "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //') ($cores cores)"
printf '%-34s %12s %14s %16s\n' run "wall (s)" "real-time x" "peak memory"
read -r wall mib < <(measure "$work/long.wav" -o "$work/single.wav")
printf '%-34s %12.2f %14.0f %13s MiB\n' "one file" "$wall" "$(awk "BEGIN { print $audio / $wall }")" "$mib"
read -r wall mib < <(measure --plot "$work/single.png" --force "$work/long.wav" -o "$work/single.wav")
printf '%-34s %12.2f %14.0f %13s MiB\n' "one file with --plot" "$wall" "$(awk "BEGIN { print $audio / $wall }")" "$mib"
read -r wall mib < <(measure "$work/batch" -o "$work/batch-out")
printf '%-34s %12.2f %14.0f %13s MiB\n' "batch of $((2 * cores)) files, $cores jobs" "$wall" \
    "$(awk "BEGIN { print $audio * 2 * $cores / $wall }")" "$mib"
