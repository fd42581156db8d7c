#!/bin/sh
# A long random comparison of the banded iso-line search with the full scan,
# by hand: the random table of tests/search/banded_test.cpp, many cameras per
# run, one seed after another. Stops at the first difference and prints the
# seed that shows it (rerun that seed alone to reproduce).
#   scripts/search-soak.sh [cameras per run] [runs] [first seed]
#   scripts/search-soak.sh 20000 50 1
# BUILD_DIR selects a build (default: the release preset, built first).
set -eu
cd "$(dirname "$0")/.."
cameras=${1:-20000}
runs=${2:-10}
seed=${3:-$(date +%s)}
if [ -z "${BUILD_DIR:-}" ]; then
  BUILD_DIR=build/release
  cmake --preset release >/dev/null
fi
cmake --build "$BUILD_DIR" --target search_banded_test -j 4 >/dev/null
test="$BUILD_DIR/tests/search/search_banded_test"
run=0
while [ "$run" -lt "$runs" ]; do
  echo "== seed $seed: $cameras cameras"
  if ! GROUNDCAM_CALIBRATION=data/reference-camera.cfg \
      GROUNDCAM_SEARCH_CAMERAS=$cameras GROUNDCAM_SEARCH_SEED=$seed \
      "$test" --gtest_filter='RandomCameras.*' --gtest_brief=1; then
    echo "difference found with GROUNDCAM_SEARCH_SEED=$seed" \
         "GROUNDCAM_SEARCH_CAMERAS=$cameras" >&2
    exit 1
  fi
  seed=$((seed + 1))
  run=$((run + 1))
done
echo "No difference in $runs runs of $cameras cameras."
