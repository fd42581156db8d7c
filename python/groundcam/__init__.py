"""Ground-plane geometry for fixed, tilted cameras.

A Camera turns pixels into points on flat ground and back, measures the
height of upright objects, finds where a ground line runs in its frame and
makes the remap arrays of a top view; fit_pose finds a camera's pose from
ground control points; tracks turns detections into ground tracks, speeds
and their error bars, read_detections and write_tracks_csv read and write
them as groundcam-track does.
The vectorised operations take numpy arrays of any shape and run in C++,
on several threads, with the GIL released; the results are the C++
library's, bit for bit.

Pixels (x, y): x to the right from the left edge, y UPWARD from the bottom
edge of the frame (an image row counted from the top is height - y).
Ground points (Xw, Yw): site frame, in the unit of the camera height.
Angles: radians. Where there is no answer (a pixel that does not see the
ground, a point behind the camera) the plain operations give NaN; the
_checked ones raise ValueError saying why.

Importing this package reads no environment variable: each Camera comes
from its own values or calibration file.
"""

from . import _core, lines
from ._tracks import read_detections, tracks, write_tracks_csv
from ._core import (
    TOP_VIEW_FAR,
    TOP_VIEW_UNSEEN,
    Camera,
    FitError,
    FitResult,
    Intrinsics,
    Pose,
    Site,
    __version__,
    fit_pose,
    to_opencv,
    from_opencv,
    ground_to_image_homography,
    camera_from_homography,
    read_geojson_zones,
    write_geojson,
    GeoFitResult,
    fit_pose_wgs84,
    fit_pose_grid,
    read_intrinsics,
    detect_format,
    opencv_text,
    ros_text,
)

# The classes are part of this package; pickles name them here.
for _cls in (Camera, Intrinsics, Pose, FitResult, FitError, Site, GeoFitResult):
    _cls.__module__ = __name__
del _cls


def _camera_from_state(state):
    """The Camera of a pickled state (what pickles of a Camera call)."""
    return _core._camera_from_state(state)

__all__ = ["Camera", "Intrinsics", "Pose", "FitResult", "FitError", "fit_pose", "lines",
           "to_opencv", "from_opencv", "ground_to_image_homography", "camera_from_homography",
           "Site", "read_geojson_zones", "write_geojson", "GeoFitResult", "fit_pose_wgs84",
           "fit_pose_grid", "TOP_VIEW_UNSEEN", "TOP_VIEW_FAR", "tracks", "read_detections",
           "write_tracks_csv", "__version__",
           "read_intrinsics", "detect_format", "opencv_text", "ros_text"]
