#!/bin/sh
# Runs the search benchmarks of a release build, once with the reference
# camera (its zone lines) and once with the metre camera (the dense line
# Xw = 0), then the pose fit's. Builds the release preset first unless
# BUILD_DIR names a build.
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

echo "== reference camera (data/reference-camera.cfg)"
GROUNDCAM_CALIBRATION=data/reference-camera.cfg \
  "$bench" --benchmark_filter='^BM_(Search|ZoneSearches|Straightforward)$' "$@"
echo "== metre camera (tests/cameras/worked-example.cfg)"
GROUNDCAM_CALIBRATION=tests/cameras/worked-example.cfg \
  "$bench" --benchmark_filter='^BM_Dense' "$@"
echo "== pose fit"
"$BUILD_DIR/bench/fit_bench" "$@"
