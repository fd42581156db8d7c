#!/bin/sh
# The pose fit beside scipy's least_squares and OpenCV's solvePnP in one run:
# fit_compare_bench, then bench/fit_scipy.py on the same problems, each
# pinned to one core (CORE, default 7). BEFORE, the build directory of an
# earlier state of the tree, runs that state's fit_compare_bench in the
# same run, for figures before and after a change.
#   cmake --build --preset release --target fit_compare_bench
#   bench/fit_compare.sh
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../build/release}
core=${CORE:-7}
run() {
  dir=$1
  shift
  taskset -c "$core" "$dir/bench/fit_compare_bench" --benchmark_repetitions=5 \
      --benchmark_report_aggregates_only=true "$@"
}
if [ -n "$BEFORE" ]; then
  echo "before ($BEFORE):"
  run "$BEFORE" "$@"
  echo
fi
run "$build" "$@"
echo
taskset -c "$core" /usr/bin/python3 "$here/fit_scipy.py"
