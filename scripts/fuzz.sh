#!/bin/sh
# Runs every fuzz target for a longer time, by hand:
#   scripts/fuzz.sh [SECONDS]      (default 600 per target, all in parallel)
# Findings are written to build/fuzz/fuzz/findings/; copy each into
# fuzz/regressions/<target>/ once fixed, so that the ordinary tests replay it.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
# shellcheck disable=SC2086
ensure_packages $BUILD_PACKAGES clang libclang-rt-14-dev
seconds=${1:-600}
cmake --preset fuzz -DGROUNDCAM_FUZZ_SECONDS="$seconds" >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
ctest --preset fuzz -j "$(nproc)"
