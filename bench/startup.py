#!/usr/bin/env python3
"""Whole-process start-up of the programs, against an empty C++ program.

Runs each command many times, the commands taken in turn round after round
(so that a change in the machine's load touches them alike), from the
spawn to the end of the wait, and prints the median and the 90th
percentile of each in milliseconds, as a Markdown table.

  bench/startup.py [--build-dir build/release] [--runs 200] [--work-runs 40]

--runs counts the runs of --help and of a usage error (what start-up is);
--work-runs those of whole runs on the bundled sample (the fit, a check
picture, an OpenCV file read), shown for what the work itself adds.
"""
import argparse
import os
import statistics
import sys
import tempfile
import time


def spawn_ms(argv, devnull):
    start = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, os.environ,
                         file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 0),
                                       (os.POSIX_SPAWN_DUP2, devnull, 1),
                                       (os.POSIX_SPAWN_DUP2, devnull, 2)])
    _, status = os.waitpid(pid, 0)
    elapsed = (time.perf_counter_ns() - start) / 1e6
    return elapsed, os.waitstatus_to_exitcode(status)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(here)
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build-dir", default=os.path.join(root, "build", "release"))
    p.add_argument("--runs", type=int, default=200)
    p.add_argument("--work-runs", type=int, default=40)
    a = p.parse_args()
    b = os.path.abspath(a.build_dir)
    data = os.path.join(root, "data")
    tmp = tempfile.mkdtemp(prefix="startup-")
    cal = os.path.join(b, "bin", "groundcam-calibrate")
    intr = os.path.join(b, "bin", "groundcam-intrinsics")
    zv = os.path.join(b, "bin", "zoneview")
    trk = os.path.join(b, "bin", "groundcam-track")
    points = os.path.join(data, "sample-points.csv")
    ref = os.path.join(data, "reference-camera.cfg")
    yml = os.path.join(data, "sample-intrinsics.yml")
    scene = os.path.join(data, "sample-scene.png")
    latlon = os.path.join(data, "sample-points-latlon.csv")
    site = os.path.join(data, "sample-site.cfg")
    # (label, argv, expected exit status, start-up or work)
    commands = [
        ("empty C++ program", [os.path.join(b, "bench", "startup_empty")], 0, True),
        ("groundcam-calibrate --help", [cal, "--help"], 0, True),
        ("groundcam-calibrate, usage error", [cal, "--bogus"], 2, True),
        ("groundcam-intrinsics --help", [intr, "--help"], 0, True),
        ("groundcam-intrinsics, usage error", [intr, "--bogus"], 2, True),
        ("zoneview --help", [zv, "--help"], 0, True),
        ("zoneview, usage error", [zv, "--bogus"], 2, True),
        ("groundcam-track --help", [trk, "--help"], 0, True),
        ("groundcam-track, usage error", [trk, "--bogus"], 2, True),
        ("groundcam-calibrate on the sample (the fit)", [cal, points, "--intrinsics", ref], 0, False),
        ("groundcam-calibrate on the lat,lon sample (the fit on the map)",
         [cal, latlon, "--intrinsics", site], 0, False),
        ("groundcam-calibrate on the sample with the check picture",
         [cal, points, "--intrinsics", ref, "--photo", scene, "--save",
          os.path.join(tmp, "check.png")], 0, False),
        ("groundcam-intrinsics on the sample",
         [intr, "--height", "4.5", "--depression", "28", "--bearing", "20", "--force", yml,
          os.path.join(tmp, "sample.cfg")], 0, False),
    ]
    commands = [c for c in commands if os.path.exists(c[1][0])]
    devnull = os.open(os.devnull, os.O_RDWR)
    times = {c[0]: [] for c in commands}
    for c in commands:  # once each first: files into the page cache, and the statuses checked
        _, status = spawn_ms(c[1], devnull)
        if status != c[2]:
            sys.exit(f"{c[0]}: exit status {status}, expected {c[2]}")
    for r in range(max(a.runs, a.work_runs)):
        for label, argv, _, startup in commands:
            if r < (a.runs if startup else a.work_runs):
                times[label].append(spawn_ms(argv, devnull)[0])
    print(f"| Command | median ms | 90th percentile ms | runs |")
    print(f"|---|---|---|---|")
    for label, _, _, _ in commands:
        t = sorted(times[label])
        q90 = t[min(len(t) - 1, int(0.9 * len(t)))]
        print(f"| {label} | {statistics.median(t):.2f} | {q90:.2f} | {len(t)} |")
    try:
        print(f"\nload average before/after: {os.getloadavg()[0]:.1f}", file=sys.stderr)
    except OSError:
        pass


if __name__ == "__main__":
    main()
