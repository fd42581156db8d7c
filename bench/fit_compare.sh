#!/bin/sh
# The pose fit beside scipy's least_squares and OpenCV's solvePnP in one run:
# fit_compare_bench, then bench/fit_scipy.py on the same problems, each
# pinned to one core (CORE, default 7).
#   cmake --build --preset release --target fit_compare_bench
#   bench/fit_compare.sh
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../build/release}
core=${CORE:-7}
taskset -c "$core" "$build/bench/fit_compare_bench" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true "$@"
echo
taskset -c "$core" /usr/bin/python3 "$here/fit_scipy.py"
