"""Speed of the Python module's ground_points on 10^7 pixels, against the C++
batch it calls (bench/batch_bench.cpp, the same camera and pixels) and
against the same chain written in numpy.

    /usr/bin/python3 bench/python_bench.py [--build-dir build/release] [--repetitions 5]

Needs a release build with the module and the benchmarks (cmake --preset
release && cmake --build --preset release). Prints the wall time of
each, one thread and all the hardware's threads, with the results written
into given arrays (out=, as the C++ batch writes into its vectors) and into
new ones (which the kernel first has to map and clear); numpy has one
thread.
"""

import argparse
import json
import os
import subprocess
import sys
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
COLUMNS, ROWS = 4000, 2500  # as in batch_bench.cpp


def the_pixels():
    i = np.arange(COLUMNS * ROWS)
    return (i % COLUMNS).astype(np.float64) * 0.32, (i // COLUMNS).astype(np.float64) * 0.384


def numpy_ground_points(cam, x, y):
    """The checked pixel-to-ground chain written in numpy, step for step."""
    u0, v0, f, dx, dy, H = cam.u0, cam.v0, cam.f, cam.dx, cam.dy, cam.H
    seta, gamma = cam.depression, cam.bearing
    Xp = (x - u0) * dx
    Yp = -(y - v0) * dy
    eta = np.arctan(Yp / f)
    depression = seta + eta
    denom = np.sqrt(f * f + Yp * Yp) * np.sin(depression)
    MP = (H * np.abs(Xp)) / denom
    OM = H / np.tan(depression)
    lateral = (H * Xp) / denom
    epsilon = np.arctan(lateral / OM)
    d = np.sqrt(MP * MP + OM * OM)
    bearing = gamma + epsilon
    Xw = d * np.cos(bearing) + cam.x0
    Yw = -d * np.sin(bearing) + cam.y0
    unseen = ~((depression > 0) & (depression < np.pi / 2))
    Xw[unseen] = np.nan
    Yw[unseen] = np.nan
    return Xw, Yw


def seconds(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def cpp_seconds(build):
    """One run of the C++ benchmark: {threads: seconds per batch}."""
    bench = build / "bench" / "batch_bench"
    out = subprocess.run([str(bench), "--benchmark_format=json"], check=True, capture_output=True,
                         text=True).stdout
    return {int(b["run_name"].split("/")[1]): b["real_time"] / 1e3 for b in json.loads(out)["benchmarks"]}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", type=Path, default=ROOT / "build" / "release")
    parser.add_argument("--repetitions", type=int, default=5)
    args = parser.parse_args()
    sys.path.insert(0, str(args.build_dir / "python"))
    import groundcam

    cam = groundcam.Camera.reference()
    x, y = the_pixels()
    cores = os.cpu_count()

    out = (np.empty_like(x), np.empty_like(y))
    runs = {
        "py1_out": lambda: cam.ground_points(x, y, threads=1, out=out),
        "py1": lambda: cam.ground_points(x, y, threads=1),
        "pyn_out": lambda: cam.ground_points(x, y, out=out),
        "pyn": lambda: cam.ground_points(x, y),
        "numpy": lambda: numpy_ground_points(cam, x, y),
    }
    for run in runs.values():
        run()  # warm up: first touch of the outputs' pages, thread start-up
    # Rounds of every variant in turn, so that a change in the machine's load
    # touches them alike; the fastest round of each is its figure.
    times = {name: [] for name in ["cpp1", "cppn", *runs]}
    for _ in range(args.repetitions):
        cpp = cpp_seconds(args.build_dir)
        times["cpp1"].append(cpp[1])
        times["cppn"].append(cpp[0])
        for name, run in runs.items():
            times[name].append(seconds(run))
    best = {name: min(t) for name, t in times.items()}
    cpp1, cppn, py1_out, py1, pyn_out, pyn, npy = (best[k] for k in times)

    Xw, Yw = cam.ground_points(x, y)
    nX, nY = numpy_ground_points(cam, x, y)
    differ = int(np.count_nonzero((Xw.view(np.uint64) != nX.view(np.uint64))
                                  | (Yw.view(np.uint64) != nY.view(np.uint64))))

    n = x.size
    print(f"ground_points of {n:,} pixels, reference camera, {cores} hardware threads, "
          f"fastest of {args.repetitions} rounds")
    print(f"{'':36s}{'time':>10s}{'per point':>12s}{'vs C++':>9s}")
    rows = [
        ("C++ batch, 1 thread", cpp1, cpp1),
        ("Python, 1 thread, out=", py1_out, cpp1),
        ("Python, 1 thread, new arrays", py1, cpp1),
        (f"C++ batch, {cores} threads", cppn, cppn),
        (f"Python, {cores} threads, out=", pyn_out, cppn),
        (f"Python, {cores} threads, new arrays", pyn, cppn),
        ("numpy formula (1 thread)", npy, cpp1),
    ]
    for name, t, base in rows:
        print(f"{name:36s}{t * 1e3:8.1f} ms{t / n * 1e9:9.2f} ns{t / base:8.2f}x")
    print(f"Python ground_points is {npy / pyn:.1f}x faster than the numpy formula "
          f"({npy / pyn_out:.1f}x with out=, {npy / py1_out:.1f}x on one thread)")
    print(f"numpy formula: {differ:,} of {n:,} points differ in some bit from the C++ result")


if __name__ == "__main__":
    main()
