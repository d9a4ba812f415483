#!/usr/bin/env bash
# Builds the kernel and its tests for arm64 in BUILD_DIR and runs them under qemu-aarch64.
# Usage: run-under-emulation.sh BUILD_DIR HIGHWAY_INCLUDE_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$1
highway=$2

for tool in aarch64-linux-gnu-g++ qemu-aarch64; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/setup.sh (g++-aarch64-linux-gnu, qemu-user)" >&2; exit 1; }
done

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$here/../../cmake/aarch64-linux-gnu.cmake" -DHWY_HOST_INCLUDE_DIR="$highway" \
    "${launcher[@]}" >/dev/null
cmake --build "$build" --target ZelKernelTests
qemu-aarch64 -L /usr/aarch64-linux-gnu "$build/ZelKernelTests" --gtest_brief=1
# Only NEON compiled into the arm64 kernel (the symbol check needs no emulation).
ctest --test-dir "$build" --output-on-failure --no-tests=error -R '^kernel\.compiled_only_for_offered_targets$'
