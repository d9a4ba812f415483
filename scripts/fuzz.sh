#!/usr/bin/env bash
# Runs each fuzz target for a bounded time on a working copy of its committed seed corpus.
# usage: scripts/fuzz.sh BUILD_DIR SECONDS   (each target runs SECONDS)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd) seconds=$2
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$here/sanitizers/ubsan.supp"
export ASAN_OPTIONS="detect_leaks=1"
run() {   # target corpus-name
    local work="$build/fuzz-work/$2" fuzzer_status
    mkdir -p "$work/corpus" "$work/findings"
    cp -n "$here/fuzz/corpus/$2/"* "$work/corpus/" 2>/dev/null || true
    echo "fuzzing $1 for ${seconds}s (corpus $work/corpus, findings in $work/findings)"
    # The fuzzer's own exit status decides: a target that fails to start, crashes, leaks, runs out of
    # memory or times out is a failure whether or not it wrote a finding. An input takes milliseconds,
    # so one that takes 30 s is a hang, reported at once rather than after libFuzzer's own 20 minutes.
    # The log is kept whole and only its summary lines are shown.
    set +e
    (cd "$work/findings" && "$build/fuzz/$1" -max_total_time="$seconds" -timeout=30 -max_len=4096 -print_final_stats=1 \
        "$work/corpus" >"$work/fuzzer.log" 2>&1)
    fuzzer_status=$?
    set -e
    grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|ERROR|SUMMARY|==[0-9]+==)' "$work/fuzzer.log" || true
    if [ "$fuzzer_status" -ne 0 ]; then
        echo "FAILED: $1 exited with status $fuzzer_status (log $work/fuzzer.log, findings in $work/findings)"
        tail -n 20 "$work/fuzzer.log"
        return 1
    fi
}
status=0
run StateRestoreFuzzer state || status=1
run ClassInfoRestoreFuzzer classinfo || status=1
run RenderReadFuzzer render || status=1
exit $status
