#!/bin/sh
# Builds the project and runs every test: a release build with warnings as
# errors, then a debug build under AddressSanitizer and
# UndefinedBehaviorSanitizer, a ThreadSanitizer build of the threaded tests,
# then short fuzz runs. Installs missing Debian
# packages first.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
# shellcheck disable=SC2086
ensure_packages $BUILD_PACKAGES $TEST_PACKAGES

jobs=$(nproc)
for preset in release debug tsan; do
  echo "== $preset"
  cmake --preset "$preset" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
# The fuzz targets, built with clang, each run for a few seconds.
echo "== fuzz"
cmake --preset fuzz -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DGROUNDCAM_FUZZ_SECONDS=10
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz -j "$jobs"
echo "All tests passed."
