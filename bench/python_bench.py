"""Speed of the Python module's ground_points on 10^7 pixels, against the C++
batch it calls (bench/batch_bench.cpp, the same camera and pixels) and
against the plain ray-plane formula written in numpy.

    /usr/bin/python3 bench/python_bench.py [--build-dir build/release] [--repetitions 5]

Needs a release build with the module and the benchmarks (cmake --preset
release && cmake --build --preset release). Prints the wall time of
each, one thread and all the hardware's threads, with the results written
into given arrays (out=, as the C++ batch writes into its vectors) and into
new ones (which the kernel first has to map and clear); numpy has one
thread. Each figure is the fastest round; the median round beside it shows
how much the machine's load moved the times.

The C++ benchmark runs first, all its rounds in one process, and the Python
rounds follow one another without a pause: on a virtual machine, memory
that lay free for half a second or more can cost ten times its usual first
touch (measured here: numpy's formula, a dozen new arrays of 80 MB, took
1.2 s in place of 0.12 s after any pause), which would charge the new
arrays and numpy's temporaries for the C++ process between the rounds.
"""

import argparse
import json
import math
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


def axes(cam):
    """The camera's right, down and forward axes in the ground frame (Z up),
    rows of its rotation, from the pose of a camera without roll."""
    s, g = cam.depression, cam.bearing
    right = np.array([-math.sin(g), -math.cos(g), 0.0])
    down = np.array([-math.sin(s) * math.cos(g), math.sin(s) * math.sin(g), -math.cos(s)])
    ahead = np.array([math.cos(s) * math.cos(g), -math.cos(s) * math.sin(g), -math.sin(s)])
    return right, down, ahead


def numpy_ground_points(cam, x, y):
    """The ray-plane formula as one writes it in numpy: the centred pixel
    scaled to the image plane, the line of sight from the rotation's rows,
    one division for where it meets the ground; NaN where it does not go
    down."""
    right, down, ahead = axes(cam)
    xn = (x - cam.u0) * (cam.dx / cam.f)
    yn = (cam.v0 - y) * (cam.dy / cam.f)
    wx = xn * right[0] + yn * down[0] + ahead[0]
    wy = xn * right[1] + yn * down[1] + ahead[1]
    wz = yn * down[2] + ahead[2]  # right has no vertical part
    t = cam.H / -wz
    t[wz >= 0] = np.nan
    return cam.x0 + t * wx, cam.y0 + t * wy


def seconds(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


UNIT = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def cpp_seconds(build, repetitions):
    """The C++ benchmark's rounds: {threads: [seconds per batch, ...]}."""
    bench = build / "bench" / "batch_bench"
    out = subprocess.run([str(bench), "--benchmark_format=json", "--benchmark_filter=^BM_GroundPoints/",
                          f"--benchmark_repetitions={repetitions}"],
                         check=True, capture_output=True, text=True).stdout
    rounds = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type", "iteration") == "iteration":
            threads = int(b["run_name"].split("/")[1])
            rounds.setdefault(threads, []).append(b["real_time"] * UNIT[b["time_unit"]])
    return rounds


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
    cpp = cpp_seconds(args.build_dir, args.repetitions)
    times = {"cpp1": cpp[1], "cppn": cpp[0], **{name: [] for name in runs}}
    for run in runs.values():
        run()  # warm up: first touch of the outputs' pages, thread start-up
    # Rounds of every variant in turn, so that a change in the machine's load
    # touches them alike; the fastest round of each is its figure.
    for _ in range(args.repetitions):
        for name, run in runs.items():
            times[name].append(seconds(run))
    best = {name: min(t) for name, t in times.items()}
    median = {name: float(np.median(t)) for name, t in times.items()}
    cpp1, cppn, py1_out, py1, pyn_out, pyn, npy = (best[k] for k in times)

    # The two ways agree to rounding: the largest difference relative to the
    # distance from the point below the camera.
    Xw, Yw = cam.ground_points(x, y)
    nX, nY = numpy_ground_points(cam, x, y)
    same_nan = np.array_equal(np.isnan(Xw), np.isnan(nX))
    reach = np.hypot(Xw - cam.x0, Yw - cam.y0)
    worst = float(np.nanmax(np.hypot(Xw - nX, Yw - nY) / reach))

    n = x.size
    print(f"ground_points of {n:,} pixels, reference camera, {cores} hardware threads, "
          f"fastest of {args.repetitions} rounds")
    print(f"{'':36s}{'time':>10s}{'per point':>12s}{'vs C++':>9s}{'median':>11s}")
    rows = [
        ("C++ batch, 1 thread", "cpp1", cpp1),
        ("Python, 1 thread, out=", "py1_out", cpp1),
        ("Python, 1 thread, new arrays", "py1", cpp1),
        (f"C++ batch, {cores} threads", "cppn", cppn),
        (f"Python, {cores} threads, out=", "pyn_out", cppn),
        (f"Python, {cores} threads, new arrays", "pyn", cppn),
        ("numpy ray-plane formula (1 thread)", "numpy", cpp1),
    ]
    for name, key, base in rows:
        t = best[key]
        print(f"{name:36s}{t * 1e3:8.1f} ms{t / n * 1e9:9.2f} ns{t / base:8.2f}x{median[key] * 1e3:8.1f} ms")
    print(f"Python ground_points on one thread is {npy / py1:.1f}x faster than the numpy formula "
          f"({npy / py1_out:.1f}x with out=); on {cores} threads {npy / pyn:.1f}x ({npy / pyn_out:.1f}x with out=); "
          f"median rounds: {median['numpy'] / median['py1']:.1f}x on one thread")
    print(f"numpy formula: NaN at {'the same' if same_nan else 'other'} points, largest difference "
          f"{worst:.1e} of the distance from the point below the camera")


if __name__ == "__main__":
    main()
