"""Speed of groundcam.tracks on the 10^6 detections of bench/track_bench.cpp
(the same MOTChallenge text, written by it), against that benchmark's C++
tracker end to end (CSV in, CSV out, whole tracks smoothed:
BM_CsvEndToEnd/smoothing:2/turn:10, the coordinated turn at 0.1 rad/s^2:
what groundcam.tracks runs by default), on one core.

    /usr/bin/python3 bench/track_python_bench.py [--build-dir build/release] [--repetitions 5]

Needs a release build with the module and the benchmarks. Runs
track_bench (its C++ figures, and the input it writes), then times, in
this process pinned to the same core, in rounds with track_bench's runs:
  tracks     groundcam.tracks on the DataFrame in memory, a DataFrame out;
  read+tracks pandas.read_csv of the text, then the same;
  ...+write  and DataFrame.to_csv of the result, for CSV in and CSV out
             (the first round only: it takes 15 times as long);
  csv        groundcam.read_detections of the file, groundcam.tracks and
             groundcam.write_tracks_csv to /dev/null: CSV in and the
             program's CSV out through the program's own reader and writer,
             the output dropped as track_bench drops it;
  csv, copy=False  the same, tracks not copying the table it was given;
  csv, file  that, written to a file.
Each figure is the fastest round, the median beside it.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build-dir", default=str(ROOT / "build" / "release"))
    ap.add_argument("--repetitions", type=int, default=5)
    ap.add_argument("--core", type=int, default=os.cpu_count() - 1)
    args = ap.parse_args()
    build = Path(args.build_dir).resolve()
    sys.path.insert(0, str(build / "python"))
    import numpy as np
    import pandas as pd

    import groundcam

    with tempfile.TemporaryDirectory() as tmp:
        text = Path(tmp, "detections.txt")
        cpp = {}

        def cpp_round():
            run = subprocess.run(
                ["taskset", "-c", str(args.core), str(build / "bench" / "track_bench"),
                 "--benchmark_filter=CsvEndToEnd/smoothing:2/turn:10/|Table", "--benchmark_format=json"],
                env=dict(os.environ, TRACK_BENCH_INPUT=str(text)), check=True,
                capture_output=True, text=True)
            for b in json.loads(run.stdout)["benchmarks"]:
                if b.get("run_type") == "iteration":
                    cpp.setdefault(b["run_name"], []).append(b["real_time"] / 1e3)

        cpp_round()  # writes the input too
        os.sched_setaffinity(0, {args.core})
        names = ["frame", "id", "bb_left", "bb_top", "bb_width", "bb_height", "conf", "x", "y", "z"]
        df = pd.read_csv(text, header=None, names=names)
        camera = groundcam.Camera.from_pose(
            groundcam.Intrinsics(961.3, 541.3, 1400.0, 1.0, 1.002, 1920, 1080, roll=0.02,
                                 k1=-0.28, k2=0.09, p1=0.0007, p2=-0.0004, k3=-0.012),
            height=8.0, depression=np.radians(22), bearing=0.0)
        out = Path(tmp, "out.csv")

        def tracks():
            return groundcam.tracks(df, camera, fps=30, pixel_sigma=0.5)

        def read_tracks():
            return groundcam.tracks(pd.read_csv(text, header=None, names=names), camera, fps=30,
                                    pixel_sigma=0.5)

        def read_tracks_write():
            read_tracks().to_csv(out, index=False)

        def csv(target, copy=True):
            table = groundcam.read_detections(text)
            groundcam.write_tracks_csv(
                groundcam.tracks(table, camera, fps=30, pixel_sigma=0.5, copy=copy), target)

        def csv_null(copy=True):
            with open(os.devnull, "wb") as null:
                csv(null, copy)

        result = tracks()
        assert result.attrs["bad_rows"] == 0 and len(result) == len(df)
        n = len(df)
        paths = [("tracks", tracks), ("read+tracks", read_tracks),
                 ("read+tracks+write", read_tracks_write),
                 ("csv (read_detections, tracks, write_tracks_csv)", csv_null),
                 ("csv, tracks(copy=False)", lambda: csv_null(False)),
                 ("csv, tracks(copy=False), to a file", lambda: csv(out, False))]
        times = {name: [] for name, _ in paths}
        # Rounds of the C++ figures and each Python path one after the
        # other, so that a machine shared with other work loads them alike;
        # pandas' writer, 15 times slower, in the first round only.
        for round_ in range(args.repetitions):
            if round_ > 0:
                cpp_round()
            for name, f in paths:
                if name == "read+tracks+write" and round_ > 0:
                    continue
                t0 = time.perf_counter()
                f()
                times[name].append(time.perf_counter() - t0)
        rows = [(name, min(t), statistics.median(t)) for name, t in times.items()]
    print(f"{n} detections, core {args.core}")
    for name, times in cpp.items():
        print(f"C++ {name:51s} {min(times) * 1e3:8.1f} ms (median {statistics.median(times) * 1e3:7.1f})"
              f"  {n / min(times) / 1e6:5.2f} M/s")
    end_to_end = cpp[next(k for k in cpp if "CsvEndToEnd" in k)]
    best_cpp, median_cpp = min(end_to_end), statistics.median(end_to_end)
    for name, best, med in rows:
        print(f"Python {name:48s} {best * 1e3:8.1f} ms (median {med * 1e3:7.1f})  "
              f"{n / best / 1e6:5.2f} M/s  {best / best_cpp:5.2f} x the C++ end to end "
              f"({med / median_cpp:5.2f} x by medians)")


if __name__ == "__main__":
    main()
