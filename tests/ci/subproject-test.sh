#!/usr/bin/env bash
# The project configures and builds from inside another CMake project (add_subdirectory), with its
# tests and tools: every path it uses is its own, never the outer project's. Builds the kernel
# library and checks what the configure wrote lands in the project's own build folder.
#   subproject-test.sh SOURCE_DIR WORK_DIR VERSION
set -euo pipefail
source_dir=$1 work=$2 version=$3
rm -rf "$work"
if ! cmake -S "$source_dir/tests/ci/subproject" -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DZEL_SOURCE_DIR="$source_dir" -DZEL_BUILD_BENCHMARKS=OFF > "$work.log" 2>&1; then
    cat "$work.log"; echo "FAIL: the project does not configure as a subproject"; exit 1
fi
cmake --build "$work" --target zel_core > "$work.build.log" 2>&1 ||
    { cat "$work.build.log"; echo "FAIL: the kernel library does not build as a subproject"; exit 1; }
grep -q "^ZEL_PRODUCT_NAME=" "$work/zel/identity.env" || { echo "FAIL: identity.env is not in the project's build folder"; exit 1; }
head -n1 "$work/zel/packaging/changelog" | grep -qF "($version)" ||
    { echo "FAIL: the package changelog does not carry version $version"; exit 1; }
echo "ok   configured and built as a subproject"
