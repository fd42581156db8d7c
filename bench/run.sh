#!/bin/sh
# Runs every benchmark of a release build, then the Python module's:
#   search_bench    the iso-line search, once with the reference camera (its
#                   zone lines, the banded search against the full scan on
#                   chain terms given in the benchmark) and once with the
#                   metre camera (the dense line Xw = 0)
#   fit_bench       the pose fit
#   camera_bench    the lens-free batches against the ray-plane loop, on one
#                   thread and on all; points without an answer
#   lens_bench      the batches through a lens against the same camera
#                   without it
#   top_view_bench  the top view's maps (and with cv::remap) against
#                   cv::warpPerspective
#   zoneview_bench  zoneview's drawing, where zoneview is built
#   geo_bench       the site's conversions, making a site, GeoJSON zones
#   track_bench     the tracker end to end (CSV in, CSV out) on 10^6
#                   detections, and over columns
#   track_python_bench.py  groundcam.tracks on the same detections
#   python_bench.py the Python module against the C++ batch and numpy
# The one-thread benchmarks run pinned to one core (BENCH_CORE, by default
# the machine's last; BENCH_CORE= to leave them unpinned), those on threads
# (names with "Threads") and the Python benchmark unpinned. Builds the
# release preset first unless BUILD_DIR names a build.
#   bench/run.sh [benchmark options...]
#   BUILD_DIR=build/mine BENCH_CORE=3 bench/run.sh --benchmark_repetitions=5 \
#       --benchmark_report_aggregates_only=true
# The options go to every Google Benchmark program (a --benchmark_filter
# among them replaces the split into pinned and unpinned runs); PYTHON names
# the interpreter of python_bench.py (by default Debian's /usr/bin/python3,
# which the module is built for, where it exists) and PYTHON_BENCH_ARGS its
# own options (e.g. "--repetitions 7"). JOBS: parallel build jobs (4).
set -eu
cd "$(dirname "$0")/.."
if [ -z "${BUILD_DIR:-}" ]; then
  BUILD_DIR=build/release
  cmake --preset release >/dev/null
fi
# Everything: the Python benchmark needs the module and batch_bench too.
cmake --build "$BUILD_DIR" -j "${JOBS:-4}" >/dev/null
bench="$BUILD_DIR/bench"

core=${BENCH_CORE-$(($(nproc) - 1))}
pinned() {
  if [ -n "$core" ] && command -v taskset >/dev/null 2>&1; then
    taskset -c "$core" "$@"
  else
    "$@"
  fi
}

echo "== search, reference camera (data/reference-camera.cfg); banded search and full scan"
GROUNDCAM_CALIBRATION=data/reference-camera.cfg pinned "$bench/search_bench" \
  --benchmark_filter='^BM_(Search|ZoneSearches|Straightforward)$|Exhaustive$|Banded$' "$@"
GROUNDCAM_CALIBRATION=data/reference-camera.cfg "$bench/search_bench" \
  --benchmark_filter='Threads' "$@"
echo "== search, metre camera (tests/cameras/worked-example.cfg)"
GROUNDCAM_CALIBRATION=tests/cameras/worked-example.cfg pinned "$bench/search_bench" \
  --benchmark_filter='^BM_Dense(Search|Straightforward)$' "$@"
echo "== pose fit"
pinned "$bench/fit_bench" "$@"
echo "== camera batches without a lens"
pinned "$bench/camera_bench" --benchmark_filter=-Threads "$@"
"$bench/camera_bench" --benchmark_filter=Threads "$@"
echo "== camera batches through a lens"
pinned "$bench/lens_bench" "$@"
if [ -x "$bench/top_view_bench" ]; then
  echo "== top view"
  pinned "$bench/top_view_bench" --benchmark_filter=-Threads "$@"
  "$bench/top_view_bench" --benchmark_filter=Threads "$@"
fi
if [ -x "$bench/zoneview_bench" ]; then
  echo "== zoneview"
  pinned "$bench/zoneview_bench" "$@"
fi

echo "== the site on the map"
pinned "$bench/geo_bench" --benchmark_filter=-Threads "$@"
"$bench/geo_bench" --benchmark_filter=Threads "$@"

echo "== tracker"
pinned "$bench/track_bench" "$@"

echo "== Python module (bench/python_bench.py)"
if [ -z "${PYTHON:-}" ]; then
  PYTHON=python3
  [ -x /usr/bin/python3 ] && PYTHON=/usr/bin/python3
fi
# Older or newer versions of the script may not take --build-dir.
if "$PYTHON" bench/python_bench.py --help 2>/dev/null | grep -q -- --build-dir; then
  # shellcheck disable=SC2086  # PYTHON_BENCH_ARGS is split on purpose
  "$PYTHON" bench/python_bench.py --build-dir "$BUILD_DIR" ${PYTHON_BENCH_ARGS:-}
else
  # shellcheck disable=SC2086
  "$PYTHON" bench/python_bench.py ${PYTHON_BENCH_ARGS:-}
fi
if [ -f bench/track_python_bench.py ]; then
  echo "== Python tracker (bench/track_python_bench.py)"
  # shellcheck disable=SC2086
  "$PYTHON" bench/track_python_bench.py --build-dir "$BUILD_DIR" ${core:+--core "$core"} \
      ${PYTHON_BENCH_ARGS:-}
fi
