"""scipy.optimize.least_squares(method='lm') on the pose fit's problems, for
the figures beside fit_compare_bench: height, depression and bearing of the
reference camera (u0 640, v0 480, f 6, dx dy 0.003, over the site origin)
fitted to the 18 points of the bundled sample, and to 10^4 points of 0.5 px
noise. The model is the projective camera of camera.h's Conventions,
written in numpy; scipy starts near the answer (the C++ fit finds its own
start, and its figure includes that).

    python3 bench/fit_scipy.py [REPEATS]
"""

import math
import sys
import time
from pathlib import Path

import numpy as np
from scipy.optimize import least_squares

U0, V0, F, DX, DY = 640.0, 480.0, 6.0, 0.003, 0.003


def pixels(p, X, Y):
    H, s, g = p
    a = np.array([math.cos(s) * math.cos(g), -math.cos(s) * math.sin(g), -math.sin(s)])
    r = np.array([-math.sin(g), -math.cos(g), 0.0])
    d = np.array([-math.sin(s) * math.cos(g), math.sin(s) * math.sin(g), -math.cos(s)])
    vx, vy, vz = X, Y, -H
    depth = a[0] * vx + a[1] * vy + a[2] * vz
    xn = (r[0] * vx + r[1] * vy) / depth
    yn = (d[0] * vx + d[1] * vy + d[2] * vz) / depth
    return U0 + F / DX * xn, V0 - F / DY * yn


def residuals(p, x, y, X, Y):
    px, py = pixels(p, X, Y)
    return np.concatenate([px - x, py - y])


def sample():
    rows = np.loadtxt(Path(__file__).resolve().parents[1] / "data" / "sample-points.csv",
                      delimiter=",", skiprows=1, usecols=(1, 2, 3, 4))
    return rows[:, 0], 960 - rows[:, 1], rows[:, 2], rows[:, 3]


def many(n=10000):
    rng = np.random.default_rng(7)
    truth = (600.0, 0.5116582, 0.2267398)
    H, s, g = truth
    # Ground points under pixels spread over the frame (ray-plane), then
    # their exact pixels plus noise.
    x = rng.uniform(20, 1260, 3 * n)
    y = rng.uniform(20, 940, 3 * n)
    xn, yn = (x - U0) * DX / F, (V0 - y) * DY / F
    a = np.array([math.cos(s) * math.cos(g), -math.cos(s) * math.sin(g), -math.sin(s)])
    r = np.array([-math.sin(g), -math.cos(g), 0.0])
    d = np.array([-math.sin(s) * math.cos(g), math.sin(s) * math.sin(g), -math.cos(s)])
    ray = xn[:, None] * r + yn[:, None] * d + a
    keep = ray[:, 2] < 0
    t = H / -ray[keep, 2]
    X, Y = t * ray[keep, 0], t * ray[keep, 1]
    X, Y = X[:n], Y[:n]
    px, py = pixels(truth, X, Y)
    return px + rng.normal(0, 0.5, n), py + rng.normal(0, 0.5, n), X, Y


def time_fit(name, data, repeats):
    start = np.array([550.0, 0.45, 0.2])
    fit = least_squares(residuals, start, args=data, method="lm", xtol=1e-14, ftol=1e-15, gtol=1e-15)
    best = math.inf
    for _ in range(repeats):
        t0 = time.perf_counter()
        least_squares(residuals, start, args=data, method="lm", xtol=1e-14, ftol=1e-15, gtol=1e-15)
        best = min(best, time.perf_counter() - t0)
    n = len(data[0])
    rms = math.sqrt(np.sum(fit.fun ** 2) / n)
    print(f"{name:<28} {best * 1e3:9.3f} ms   (N = {n}, {fit.nfev} evaluations; H {fit.x[0]:.6f}, "
          f"depression {math.degrees(fit.x[1]):.6f} deg, bearing {math.degrees(fit.x[2]):.6f} deg, "
          f"RMS {rms:.4f} px per point)")


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    time_fit("scipy_Sample18ThreeValues", sample(), repeats)
    time_fit("scipy_TenThousandThreeValues", many(), max(3, repeats // 5))


if __name__ == "__main__":
    main()
