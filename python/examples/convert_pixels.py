"""Loads the reference calibration and converts a few pixels to ground points
and back.

    python3 convert_pixels.py [CALIBRATION]

Without an argument it reads the reference camera shipped with the project
(data/reference-camera.cfg in the source tree, share/groundcam/ when
installed).
"""

import sys
from pathlib import Path

import numpy as np

import groundcam


def reference_calibration():
    here = Path(__file__).resolve().parent
    for candidate in (here.parents[1] / "data", here.parent):
        path = candidate / "reference-camera.cfg"
        if path.exists():
            return path
    sys.exit("reference-camera.cfg not found: name a calibration file")


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else reference_calibration()
    cam = groundcam.Camera.from_file(path)
    print(cam)

    # Pixels: x from the left edge, y UP from the bottom edge of the frame.
    x = np.array([640, 800, 100, 1200, 640])
    y = np.array([100, 100, 400, 50, 1700])  # the last one is above the horizon: NaN
    Xw, Yw = cam.ground_points(x, y)
    for xi, yi, X, Y in zip(x, y, Xw, Yw):
        print(f"pixel ({xi:4d}, {yi:4d}) -> ground ({X:9.3f}, {Y:9.3f})")

    # And back: the sub-pixel positions of those ground points (NaN stays NaN).
    px, py = cam.pixels(Xw, Yw)
    print("back to pixels:", np.round(px, 6).tolist(), np.round(py, 6).tolist())

    # The point below the camera is seen too, straight down, far below the
    # frame: the nadir.
    nx, ny = cam.pixel(cam.x0, cam.y0)
    print(f"below the camera: pixel ({nx:.3f}, {ny:.3f})")

    # A person whose feet are at row 100 and head at row 300 of column 640.
    print(f"height: {cam.height_of(640, 100, 640, 300):.3f}")

    # fit_control_points.py fits a camera's pose to surveyed control points,
    # top_view.py makes the bird's-eye view of its photo.


if __name__ == "__main__":
    main()
