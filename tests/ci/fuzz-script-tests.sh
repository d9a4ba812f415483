#!/usr/bin/env bash
# scripts/fuzz.sh must fail when a fuzzer fails in any way, with or without a finding file, and
# pass when every fuzzer finishes cleanly. Stand-in fuzzers (shell scripts) play each outcome.
#   fuzz-script-tests.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$1
work=$2
rm -rf "$work" && mkdir -p "$work"

# make_build NAME STATE_FUZZER_BODY: a build folder whose StateRestoreFuzzer runs the body and whose
# other fuzzers succeed.
make_build() {
    mkdir -p "$work/$1/fuzz"
    printf '#!/bin/sh\n%s\n' "$2" > "$work/$1/fuzz/StateRestoreFuzzer"
    printf '#!/bin/sh\necho "Done 10 runs in 1 second(s)"\nexit 0\n' > "$work/$1/fuzz/ClassInfoRestoreFuzzer"
    printf '#!/bin/sh\necho "Done 10 runs in 1 second(s)"\nexit 0\n' > "$work/$1/fuzz/RenderReadFuzzer"
    chmod +x "$work/$1/fuzz/"*
}

failures=0
# case name | fuzzer body | expected exit status of fuzz.sh
while IFS='|' read -r name body expected; do
    make_build "$name" "$body"
    set +e
    bash "$source_dir/scripts/fuzz.sh" "$work/$name" 1 > "$work/$name.log" 2>&1
    status=$?
    set -e
    if [ "$status" -ne "$expected" ]; then
        echo "FAIL $name: fuzz.sh exited $status, expected $expected"; sed 's/^/    /' "$work/$name.log"
        failures=$((failures + 1))
    else
        echo "ok   $name: exit $status"
    fi
done <<'CASES'
clean_run|echo "Done 10 runs in 1 second(s)"; exit 0|0
crash_with_finding|touch crash-1; exit 77|1
dies_without_finding|echo "==1==ERROR: AddressSanitizer: out of memory"; exit 1|1
out_of_memory_file|touch oom-1; exit 71|1
cannot_start|exec /nonexistent/fuzzer|1
CASES

# A fuzzer binary that is missing altogether.
make_build missing_binary "exit 0"
rm "$work/missing_binary/fuzz/StateRestoreFuzzer"
if bash "$source_dir/scripts/fuzz.sh" "$work/missing_binary" 1 > "$work/missing_binary.log" 2>&1; then
    echo "FAIL missing_binary: fuzz.sh passed without its fuzzer"; failures=$((failures + 1))
else
    echo "ok   missing_binary: refused"
fi
[ "$failures" -eq 0 ]
