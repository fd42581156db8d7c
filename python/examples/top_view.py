"""Makes the bird's-eye view of the sample scene, north up in the site frame.

    python3 top_view.py [PHOTO [CALIBRATION [OUT]]]

The camera gives the two remap arrays; an image library does the sampling.
With OpenCV's Python module (cv2) installed it writes the view to OUT
(top-view.png); without it, it tells how much of the view the photo shows.
Without arguments it reads the sample scene and the reference camera
shipped with the project (data/ in the source tree, share/groundcam/ when
installed).
"""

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
    calibration = sys.argv[2] if len(sys.argv) > 2 else sample("reference-camera.cfg")
    out = sys.argv[3] if len(sys.argv) > 3 else "top-view.png"
    cam = groundcam.Camera.from_file(calibration)

    # The ground from Xw = 500 to 2500 and Yw = -1000 to 1000 (the camera's
    # ground unit, here cm), 2 units a pixel: a 1000 x 1000 view.
    map_x, map_y = cam.top_view_maps((500, 2500, -1000, 1000), 2.0)
    seen = map_x != groundcam.TOP_VIEW_UNSEEN
    in_photo = seen & (map_x >= 0) & (map_x <= cam.width) & (map_y >= 0) & (map_y <= cam.height)
    print(f"view {map_x.shape[1]} x {map_x.shape[0]}: {in_photo.mean():.1%} of it in the photo")

    try:
        import cv2
    except ImportError:
        print("cv2 is not installed: the maps go to "
              "cv2.remap(photo, map_x, map_y, cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT)")
        return
    photo = sys.argv[1] if len(sys.argv) > 1 else sample("sample-scene.png")
    image = cv2.imread(str(photo))
    if image is None:
        sys.exit(f"cannot read the photo {photo}")
    top = cv2.remap(image, map_x, map_y, cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT,
                    borderValue=(128, 128, 128))
    if not cv2.imwrite(out, top):
        sys.exit(f"cannot write {out}")
    print(f"wrote {out}")


if __name__ == "__main__":
    main()
