#!/usr/bin/env bash
# The framework's patch step (cmake/ApplyPatches.cmake), as every platform's build runs it:
#   - the project's series applies to the pinned framework (fetched as the build fetches it), and
#     running the step again leaves the tree as it is;
#   - a series that names no patch, names a missing file, or leaves a patch file out is refused, as
#     is a patch that does not apply, and a refused step changes nothing.
#   patch-series-tests.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$1
work=$2
rm -rf "$work" && mkdir -p "$work"
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# The real series on the pinned framework.
if tree=$(cmake -DWORK="$work/fetched" -P "$source_dir/cmake/FetchFramework.cmake" 2>"$work/fetch.log" | tail -n1) &&
   [ -f "$tree/.zel-patches-applied" ]; then
    echo "ok   the series applies to the pinned framework"
    fingerprint=$(cat "$tree/.zel-patches-applied")
    snapshot=$(cd "$tree" && find modules -type f -newer "$source_dir/cmake/ApplyPatches.cmake" | sort | xargs sha256sum)
    if (cd "$tree" && cmake -DGIT="$(command -v git)" -DSERIES="$source_dir/scripts/juce-patches/series" \
            -DFINGERPRINT="$fingerprint" -P "$source_dir/cmake/ApplyPatches.cmake" >"$work/again.log" 2>&1) &&
       [ "$(cd "$tree" && find modules -type f -newer "$source_dir/cmake/ApplyPatches.cmake" | sort | xargs sha256sum)" = "$snapshot" ]; then
        echo "ok   running the step again leaves the patched tree as it is"
    else
        fail "running the step again changed the tree or failed"; sed 's/^/    /' "$work/again.log"
    fi
else
    fail "the series does not apply to the pinned framework"; sed 's/^/    /' "$work/fetch.log"
fi

# Refusals, on a small tree of one file.
# case name | series lines (\n-separated) | patch files present | expected message
while IFS='|' read -r name series present expected; do
    dir="$work/$name"
    mkdir -p "$dir/patches" "$dir/tree"
    printf 'one\ntwo\n' > "$dir/tree/file.txt"
    printf '%b' "$series" > "$dir/patches/series"
    for patch in $present; do
        case "$patch" in
            good.patch) printf -- '--- a/file.txt\n+++ b/file.txt\n@@ -1,2 +1,2 @@\n one\n-two\n+TWO\n' ;;
            bad.patch) printf -- '--- a/file.txt\n+++ b/file.txt\n@@ -1,2 +1,2 @@\n one\n-three\n+THREE\n' ;;
        esac > "$dir/patches/$patch"
    done
    set +e
    (cd "$dir/tree" && cmake -DGIT="$(command -v git)" -DSERIES="$dir/patches/series" -DFINGERPRINT=test \
        -P "$source_dir/cmake/ApplyPatches.cmake") > "$dir.log" 2>&1
    status=$?
    set -e
    if [ "$status" -eq 0 ]; then
        fail "$name: the step succeeded"
    elif ! tr -s ' \n' '  ' < "$dir.log" | grep -qF "$expected"; then # CMake wraps its messages
        fail "$name: refused without saying \"$expected\""; sed 's/^/    /' "$dir.log"
    elif [ "$(cat "$dir/tree/file.txt")" != "$(printf 'one\ntwo')" ] || [ -e "$dir/tree/.zel-patches-applied" ]; then
        fail "$name: refused, but the tree was changed"
    else
        echo "ok   $name: refused"
    fi
done <<'CASES'
empty_series|# nothing\n\n|good.patch|names no patch
missing_file|good.patch\nlost.patch\n|good.patch|names lost.patch, which is not in
file_left_out|good.patch\n|good.patch bad.patch|bad.patch is not named in
patch_does_not_apply|good.patch\nbad.patch\n|good.patch bad.patch|does not apply
CASES

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
