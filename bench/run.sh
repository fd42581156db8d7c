#!/bin/sh
# Runs the search benchmarks of a release build, once with the reference
# camera (its zone lines, and the banded search against the full scan on
# chain terms given in the benchmark) and once with the metre camera (the
# dense line Xw = 0), then the pose fit's. Builds the release preset first
# unless BUILD_DIR names a build.
#   bench/run.sh [benchmark options...]
#   BUILD_DIR=build/mine bench/run.sh --benchmark_repetitions=5
set -eu
cd "$(dirname "$0")/.."
if [ -z "${BUILD_DIR:-}" ]; then
  BUILD_DIR=build/release
  cmake --preset release >/dev/null
fi
cmake --build "$BUILD_DIR" --target search_bench fit_bench -j 4 >/dev/null
bench="$BUILD_DIR/bench/search_bench"

echo "== reference camera (data/reference-camera.cfg); banded search and full scan"
GROUNDCAM_CALIBRATION=data/reference-camera.cfg \
  "$bench" --benchmark_filter='^BM_(Search|ZoneSearches|Straightforward)$|Exhaustive|Banded' "$@"
echo "== metre camera (tests/cameras/worked-example.cfg)"
GROUNDCAM_CALIBRATION=tests/cameras/worked-example.cfg \
  "$bench" --benchmark_filter='^BM_Dense' "$@"
echo "== pose fit"
"$BUILD_DIR/bench/fit_bench" "$@"
