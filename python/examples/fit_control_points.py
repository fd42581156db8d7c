"""Fits the pose of the reference camera to the bundled control points and
shows how sure each value is.

    python3 fit_control_points.py [POINTS.csv [CALIBRATION]]

POINTS.csv has a header line name,col,row,Xw,Yw (rows counted down from the
top, as image viewers show them); CALIBRATION gives the intrinsics (its pose
is ignored). Without arguments it reads the samples shipped with the project
(data/ in the source tree, share/groundcam/ when installed).
"""

import math
import sys
from pathlib import Path

import numpy as np

import groundcam


def sample(name):
    here = Path(__file__).resolve().parent
    for candidate in (here.parents[1] / "data", here.parent):
        path = candidate / name
        if path.exists():
            return path
    sys.exit(f"{name} not found: name the files")


def main():
    points = sys.argv[1] if len(sys.argv) > 1 else sample("sample-points.csv")
    calibration = sys.argv[2] if len(sys.argv) > 2 else sample("reference-camera.cfg")
    intrinsics = groundcam.Camera.from_file(calibration).intrinsics

    # col, row, Xw, Yw; this product's pixels count y UP from the bottom.
    table = np.loadtxt(points, delimiter=",", skiprows=1, usecols=(1, 2, 3, 4))
    table[:, 1] = intrinsics.height - table[:, 1]

    fit = groundcam.fit_pose(intrinsics, table)
    print(fit.camera)
    print(f"RMS {fit.rms:.4f} px over {len(table)} points, "
          f"{'converged' if fit.converged else 'not converged'} in {fit.iterations} iterations")
    for name, value in zip(fit.names, fit.values):
        std = fit.std[name]
        if name in ("depression", "bearing", "roll"):
            print(f"{name:>10} = {math.degrees(value):.6f} deg +- {math.degrees(std):.6f} deg")
        else:
            print(f"{name:>10} = {value:.4f} +- {std:.4f}")

    # How sure is a ground point seen far out, and a distance across it?
    cov = fit.ground_covariance(700, 300)
    print(f"ground point of pixel (700, 300): +- {math.sqrt(cov[0, 0]):.3f}, {math.sqrt(cov[1, 1]):.3f}")
    print(f"distance (100, 150)-(1100, 300): +- {fit.distance_std(100, 150, 1100, 300):.3f}")


if __name__ == "__main__":
    main()
