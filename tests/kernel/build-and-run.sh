#!/usr/bin/env bash
# Builds the kernel and its tests as a project of their own in BUILD_DIR, for another machine than
# the build's, and runs them:
#   build-and-run.sh arm64 BUILD_DIR HIGHWAY_INCLUDE_DIR
#       cross-compiled for arm64 (the NEON path) and run under qemu-aarch64;
#   build-and-run.sh penryn BUILD_DIR HIGHWAY_INCLUDE_DIR HIGHWAY_LIBRARY
#       by clang for penryn, an x86_64 baseline with SSSE3 and SSE4.1 (Apple clang's default CPU),
#       with the dispatch test against Highway's detection library.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
machine=$1 build=$2 highway=$3

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
configure() {
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHWY_HOST_INCLUDE_DIR="$highway" \
        "${launcher[@]}" "$@" >/dev/null
}

case "$machine" in
arm64)
    for tool in aarch64-linux-gnu-g++ qemu-aarch64; do
        command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/setup.sh (g++-aarch64-linux-gnu, qemu-user)" >&2; exit 1; }
    done
    configure -DCMAKE_TOOLCHAIN_FILE="$here/../../cmake/aarch64-linux-gnu.cmake"
    cmake --build "$build" --target ZelKernelTests
    qemu-aarch64 -L /usr/aarch64-linux-gnu "$build/ZelKernelTests" --gtest_brief=1
    # Only NEON compiled into the arm64 kernel (the symbol check needs no emulation).
    ctest --test-dir "$build" --output-on-failure --no-tests=error -R '^kernel\.compiled_only_for_offered_targets$'
    ;;
penryn)
    # clang, as Apple's is, with the CPU it defaults to there.
    configure -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_CXX_FLAGS=-march=penryn \
        -DZEL_HWY_LIBRARY="$4"
    cmake --build "$build"
    ctest --test-dir "$build" --output-on-failure --no-tests=error
    ;;
*)
    echo "usage: build-and-run.sh arm64|penryn BUILD_DIR HIGHWAY_INCLUDE_DIR [HIGHWAY_LIBRARY]" >&2
    exit 2
    ;;
esac
