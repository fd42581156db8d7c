"""Ground-plane geometry for fixed, tilted cameras (type stubs)."""

import os
from typing import (TYPE_CHECKING, Any, BinaryIO, Dict, List, Literal, Mapping, Optional, Sequence,
                    Tuple, Union, overload)

import numpy as np
import numpy.typing as npt

if TYPE_CHECKING:
    import pandas

from . import lines as lines

__version__: str
TOP_VIEW_UNSEEN: float
"""The value of both top-view maps where the ground is not seen (-1e6, outside any photo)."""
TOP_VIEW_FAR: float
"""Pixel coordinates beyond this magnitude count as not seen in the top-view maps (5e5)."""

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
_Scalar = Union[float, int, np.floating, np.integer]
_Array = Union[npt.NDArray[np.floating], npt.NDArray[np.integer], Sequence[object]]
_F64 = npt.NDArray[np.float64]
_F32 = npt.NDArray[np.float32]
_Out = Optional[Tuple[_F64, _F64]]

class Intrinsics:
    """What the lens and the sensor contribute; immutable."""

    def __init__(
        self, u0: float, v0: float, f: float, dx: float, dy: float,
        width: int = 1280, height: int = 960, roll: float = 0.0, k1: float = 0.0,
        k2: float = 0.0, p1: float = 0.0, p2: float = 0.0, k3: float = 0.0,
        k4: float = 0.0, k5: float = 0.0, k6: float = 0.0, model: str = "standard",
    ) -> None: ...
    @staticmethod
    def from_pixels(fx: float, fy: float, cx: float, cy: float, width: int, height: int) -> Intrinsics: ...
    @property
    def u0(self) -> float: """Principal point column, pixels."""
    @property
    def v0(self) -> float: """Principal point row, pixels, up from the bottom edge."""
    @property
    def f(self) -> float: """Focal length, image-plane unit."""
    @property
    def dx(self) -> float: """Horizontal pixel pitch, image-plane unit per pixel."""
    @property
    def dy(self) -> float: """Vertical pixel pitch, image-plane unit per pixel."""
    @property
    def width(self) -> int: """Frame width, pixels."""
    @property
    def height(self) -> int: """Frame height, pixels."""
    @property
    def roll(self) -> float: """Turn about the optical axis, radians."""
    @property
    def k1(self) -> float: """Radial distortion, first term."""
    @property
    def k2(self) -> float: """Radial distortion, second term."""
    @property
    def p1(self) -> float: """Tangential distortion, first term."""
    @property
    def p2(self) -> float: """Tangential distortion, second term."""
    @property
    def k3(self) -> float: """Radial distortion, third term."""
    @property
    def k4(self) -> float: """Rational: the denominator's first term; fisheye: theta^8's term."""
    @property
    def k5(self) -> float: """Rational: the denominator's second term."""
    @property
    def k6(self) -> float: """Rational: the denominator's third term."""
    @property
    def model(self) -> str: """The lens model: 'standard', 'rational' or 'fisheye'."""
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

class Pose:
    """Where a camera stands and where it looks; immutable. Angles in radians:
    depression in [-pi/2, pi/2] (pi/2 straight down, 0 level, below 0 looking
    up), bearing in (-pi, pi]; height positive (checked when a Camera is made)."""

    def __init__(self, height: float, depression: float, bearing: float, x0: float = 0.0, y0: float = 0.0) -> None: ...
    @property
    def height(self) -> float: """Camera height above the ground, ground unit."""
    @property
    def depression(self) -> float: """Optical axis below the horizontal, radians."""
    @property
    def bearing(self) -> float: """Ground direction of the optical axis, radians."""
    @property
    def x0(self) -> float: """Site position of the point below the camera, ground unit."""
    @property
    def y0(self) -> float: """Site position of the point below the camera, ground unit."""
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

class Camera:
    """One fixed, tilted pinhole camera over flat ground; an immutable value.

    A projective camera: every pixel whose line of sight meets the ground in
    front of it has a ground point (past straight down too). Where there is no
    answer the plain operations give NaN and the _checked ones raise
    ValueError (OverflowError beyond the double range)."""

    def __init__(
        self, *, u0: float, v0: float, f: float, dx: float, dy: float,
        alpha: float, beta: float, H: float, width: int = 1280, height: int = 960,
        x0: float = 0.0, y0: float = 0.0, roll: float = 0.0, k1: float = 0.0, k2: float = 0.0,
        p1: float = 0.0, p2: float = 0.0, k3: float = 0.0, k4: float = 0.0, k5: float = 0.0,
        k6: float = 0.0, lens: str = "standard",
    ) -> None: ...
    @staticmethod
    def reference() -> Camera: ...
    @staticmethod
    def from_file(path: _Path) -> Camera: ...
    @staticmethod
    def from_pose(
        intrinsics: Intrinsics, *, height: float, depression: float, bearing: float,
        x0: float = 0.0, y0: float = 0.0,
    ) -> Camera: ...
    @property
    def intrinsics(self) -> Intrinsics: ...
    @property
    def pose(self) -> Pose: ...
    @property
    def u0(self) -> float: ...
    @property
    def v0(self) -> float: ...
    @property
    def f(self) -> float: ...
    @property
    def dx(self) -> float: ...
    @property
    def dy(self) -> float: ...
    @property
    def width(self) -> int: """Frame width, pixels."""
    @property
    def height(self) -> int: """Frame height, pixels."""
    @property
    def H(self) -> float: """Camera height above the ground, ground unit."""
    @property
    def depression(self) -> float: ...
    @property
    def bearing(self) -> float: ...
    @property
    def x0(self) -> float: ...
    @property
    def y0(self) -> float: ...
    @property
    def roll(self) -> float: """Turn about the optical axis, radians."""
    @property
    def k1(self) -> float: ...
    @property
    def k2(self) -> float: ...
    @property
    def p1(self) -> float: ...
    @property
    def p2(self) -> float: ...
    @property
    def k3(self) -> float: ...
    @property
    def k4(self) -> float: ...
    @property
    def k5(self) -> float: ...
    @property
    def k6(self) -> float: ...
    @property
    def model(self) -> str: ...
    @property
    def has_lens(self) -> bool: """True when the camera has roll or distortion."""
    def alpha(self) -> float: ...
    def beta(self) -> float: ...
    @overload
    def horizon_y(self, x: Union[None, _Scalar] = None, *, threads: int = 0) -> float: ...
    @overload
    def horizon_y(self, x: _Array, *, threads: int = 0) -> _F64: ...

    def ground_point(self, x: float, y: float) -> Tuple[float, float]:
        """The ground point of pixel (x, y); (nan, nan) where it has none. Never raises."""
    def ground_point_checked(self, x: float, y: float) -> Tuple[float, float]:
        """As ground_point; raises ValueError (OverflowError) where there is none."""
    def pixel(self, Xw: float, Yw: float) -> Tuple[float, float]:
        """The pixel of ground point (Xw, Yw); (nan, nan) where it has none. Never raises."""
    def pixel_checked(self, Xw: float, Yw: float) -> Tuple[float, float]:
        """As pixel; raises ValueError (OverflowError) where there is none."""
    def residual_x(self, x: float, y: float, val: float) -> float: ...
    def residual_y(self, x: float, y: float, val: float) -> float: ...

    @property
    def covariance(self) -> Optional[Tuple[Tuple[str, ...], _F64]]:
        """The covariance of the fitted values the camera carries (names, n x n; radians), or None."""
    def ground_covariance(self, x: float, y: float, pixel_sigma: float = 1.0) -> _F64:
        """2 x 2 covariance of pixel (x, y)'s ground point; ValueError without a covariance."""
    def distance_std(self, x1: float, y1: float, x2: float, y2: float, pixel_sigma: float = 1.0) -> float:
        """Standard deviation of the ground distance between two pixels' ground points."""
    @overload
    def ground_points(self, x: _Scalar, y: _Scalar, *, threads: int = 0, out: None = None) -> Tuple[float, float]: ...
    @overload
    def ground_points(
        self, x: Union[_Scalar, _Array], y: Union[_Scalar, _Array], *, threads: int = 0, out: _Out = None,
    ) -> Tuple[_F64, _F64]: ...
    @overload
    def pixels(self, Xw: _Scalar, Yw: _Scalar, *, threads: int = 0, out: None = None) -> Tuple[float, float]: ...
    @overload
    def pixels(
        self, Xw: Union[_Scalar, _Array], Yw: Union[_Scalar, _Array], *, threads: int = 0, out: _Out = None,
    ) -> Tuple[_F64, _F64]: ...
    @overload
    def height_of(self, x_bot: _Scalar, y_bot: _Scalar, x_top: _Scalar, y_top: _Scalar, *, threads: int = 0) -> float: ...
    @overload
    def height_of(
        self, x_bot: Union[_Scalar, _Array], y_bot: Union[_Scalar, _Array],
        x_top: Union[_Scalar, _Array], y_top: Union[_Scalar, _Array], *, threads: int = 0,
    ) -> _F64: ...
    @overload
    def sees_ground(self, x: _Scalar, y: _Scalar, *, threads: int = 0) -> bool: ...
    @overload
    def sees_ground(self, x: Union[_Scalar, _Array], y: Union[_Scalar, _Array], *, threads: int = 0) -> npt.NDArray[np.bool_]: ...

    def search_x(self, val: float, *, samples: int = 1000, tolerance: float = 0.001, threads: int = 1) -> Tuple[_F64, _F64]: ...
    def search_y(self, val: float, *, samples: int = 1000, tolerance: float = 0.001, threads: int = 1) -> Tuple[_F64, _F64]: ...
    def top_view_maps(
        self, extent: Union[Tuple[float, float, float, float], Sequence[float], npt.NDArray[np.floating]],
        resolution: float, *, threads: int = 0,
    ) -> Tuple[_F32, _F32]:
        """(map_x, map_y), float32 (rows, columns), for
        cv2.remap(photo, map_x, map_y, cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT);
        TOP_VIEW_UNSEEN where the ground is not seen."""

    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

class FitError(ValueError):
    """The fit gives no trustworthy camera (it does not converge, leaves a value
    undetermined, has a measured pixel that does not see the ground in front of
    the fitted camera)."""

class FitResult:
    """The result of fit_pose; immutable."""

    @property
    def camera(self) -> Camera: """The fitted Camera (with the lens and the fitted roll)."""
    @property
    def rms(self) -> float: """RMS reprojection error per point, pixels, as OpenCV reports it."""
    @property
    def rms_per_coordinate(self) -> float: """RMS over all 2N pixel coordinates, pixels (rms / sqrt(2))."""
    @property
    def diagnoses(self) -> List[str]: """Where the fit is poor: its likely cause and fix."""
    @property
    def held(self) -> List[str]: """The values held, not fitted."""
    @property
    def held_values(self) -> _F64: """The held values in the order of held (angles in radians)."""
    @property
    def residuals(self) -> _F64: """Per point |reprojected - measured|, pixels."""
    @property
    def residuals_xy(self) -> _F64: """(N, 2): reprojected - measured, pixels."""
    @property
    def ground_errors(self) -> _F64: """Per point, ground error of the measured pixel, ground unit."""
    @property
    def names(self) -> List[str]: """Fitted values: height, depression, bearing[, x0, y0][, f][, roll]."""
    @property
    def values(self) -> _F64: """The fitted values in the order of names (angles in radians)."""
    @property
    def std(self) -> Dict[str, float]: """name -> standard deviation."""
    @property
    def correlation(self) -> _F64: """Correlation matrix in the order of names."""
    @property
    def covariance(self) -> _F64: """Covariance matrix in the order of names."""
    @property
    def outliers(self) -> List[int]: """Indices of points whose residual is far out."""
    @property
    def residual_variance(self) -> float: ...
    @property
    def iterations(self) -> int: ...
    @property
    def converged(self) -> bool: ...
    @property
    def ambiguous(self) -> bool: """A second, different pose fits within 2x the cost."""
    @property
    def alternative(self) -> Optional[Camera]: """That pose, or None."""
    def ground_covariance(self, x: float, y: float) -> _F64: """2 x 2 covariance of the ground point of pixel (x, y)."""
    def distance_std(self, x1: float, y1: float, x2: float, y2: float) -> float: ...
    def height_std(self, x_bot: float, y_bot: float, x_top: float, y_top: float) -> float: ...

def fit_pose(
    intrinsics: Intrinsics,
    points: Union[npt.ArrayLike, Sequence[Sequence[float]]],
    fit_position: Optional[bool] = None,
    fit_focal: bool = False,
    fit_roll: Optional[bool] = None,
    height: Optional[float] = None,
    robust: Optional[float] = None,
    *,
    position: Optional[Tuple[float, float]] = None,
    roll: Optional[float] = None,
    objects: Optional[npt.ArrayLike] = None,
    distances: Optional[npt.ArrayLike] = None,
    horizon: Optional[npt.ArrayLike] = None,
    pixel_sigma: float = 1.0,
) -> FitResult:
    """Fits the pose of a camera with these intrinsics to control points (N, 4): x, y, Xw, Yw,
    upright objects (N, 6), ground distances (N, 6) and horizon points (N, 3); with 4 or more
    points the site position and the roll are fitted unless held."""

def to_opencv(camera: Camera) -> Tuple[_F64, _F64, _F64, _F64]:
    """OpenCV's (K 3x3, dist (5,) (rational: (8,), fisheye: (4,)), rvec (3, 1), tvec (3, 1)) of the
    camera, the ground the world's Z = 0."""
def from_opencv(K: npt.ArrayLike, dist: npt.ArrayLike, rvec: npt.ArrayLike, tvec: npt.ArrayLike,
                width: int, height: int, model: str = "standard") -> Camera:
    """The Camera of OpenCV's K, distortion and pose (as cv2.solvePnP gives them)."""
def ground_to_image_homography(camera: Camera) -> _F64:
    """3 x 3: ground (Xw, Yw, 1) to OpenCV's pixels w (column, row, 1), without distortion."""
def camera_from_homography(intrinsics: Intrinsics, H: npt.ArrayLike) -> Camera:
    """The camera of these intrinsics whose ground-to-image homography is H."""

class Site:
    """Where a camera's site frame lies on the Earth; immutable. Site.local(lat, lon):
    transverse Mercator centred there, metres, +Xw east, +Yw north. Site.grid(crs, E0, N0):
    a projected CRS, Xw = E - E0, Yw = N - N0 in its unit. CRS coordinates are east first."""

    @staticmethod
    def local(lat: float, lon: float) -> Site: ...
    @staticmethod
    def grid(crs: str, E0: float, N0: float) -> Site: ...
    @staticmethod
    def from_file(path: _Path) -> Optional[Site]: """The site of a calibration file, None without one."""
    @property
    def is_local(self) -> bool: ...
    @property
    def origin(self) -> Tuple[float, float]: """(lat, lon) of the site origin, degrees."""
    @property
    def crs(self) -> str: """The site CRS's definition."""
    @property
    def crs_origin(self) -> Tuple[float, float]: """(E0, N0); (0, 0) for the local form."""
    @property
    def unit(self) -> str: """'metre', or the grid's unit."""
    def wkt(self, *, esri: bool = False) -> str: ...
    def to_text(self) -> str: """The calibration file lines of the site."""
    @overload
    def to_wgs84(self, Xw: _Scalar, Yw: _Scalar, *, threads: int = 0) -> Tuple[float, float]: ...
    @overload
    def to_wgs84(self, Xw: _Array, Yw: _Array, *, threads: int = 0) -> Tuple[_F64, _F64]: ...
    @overload
    def from_wgs84(self, lat: _Scalar, lon: _Scalar, *, threads: int = 0) -> Tuple[float, float]: ...
    @overload
    def from_wgs84(self, lat: _Array, lon: _Array, *, threads: int = 0) -> Tuple[_F64, _F64]: ...
    @overload
    def to_crs(self, crs: str, Xw: _Scalar, Yw: _Scalar, *, threads: int = 0) -> Tuple[float, float]: ...
    @overload
    def to_crs(self, crs: str, Xw: _Array, Yw: _Array, *, threads: int = 0) -> Tuple[_F64, _F64]: ...
    @overload
    def from_crs(self, crs: str, E: _Scalar, N: _Scalar, *, threads: int = 0) -> Tuple[float, float]: ...
    @overload
    def from_crs(self, crs: str, E: _Array, N: _Array, *, threads: int = 0) -> Tuple[_F64, _F64]: ...
    def geotransform(self, extent: Tuple[float, float, float, float], resolution: float
                     ) -> Tuple[float, float, float, float, float, float]: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

def read_geojson_zones(geojson: Union[Dict[str, object], str, bytes], site: Site,
                       source: str = "GeoJSON") -> List[Dict[str, object]]:
    """Zones of a GeoJSON FeatureCollection: [{"name": str, "colour": str, "vertices": (N, 2) float64}]."""
class GeoFitResult:
    """The result of fit_pose_wgs84 and fit_pose_grid; immutable."""
    @property
    def fit(self) -> FitResult: """The FitResult, in the frame of site."""
    @property
    def site(self) -> Site: ...
    @property
    def camera(self) -> Tuple[float, float]: """(lat, lon) of the point below the camera."""
    @property
    def camera_crs(self) -> Tuple[float, float]: """(E, N) in the points' CRS or the site's."""

def fit_pose_wgs84(
    intrinsics: Intrinsics,
    points: Union[npt.ArrayLike, Sequence[Sequence[float]]],
    fit_position: Optional[bool] = None,
    fit_focal: bool = False,
    fit_roll: Optional[bool] = None,
    height: Optional[float] = None,
    robust: Optional[float] = None,
    *,
    position: Optional[Tuple[float, float]] = None,
    roll: Optional[float] = None,
    pixel_sigma: float = 1.0,
    site: Optional[Site] = None,
) -> GeoFitResult:
    """Fits the camera to control points (N, 4): x, y, lat, lon; the site at their centroid
    unless given."""
def fit_pose_grid(
    intrinsics: Intrinsics,
    points: Union[npt.ArrayLike, Sequence[Sequence[float]]],
    crs: str,
    fit_position: Optional[bool] = None,
    fit_focal: bool = False,
    fit_roll: Optional[bool] = None,
    height: Optional[float] = None,
    robust: Optional[float] = None,
    *,
    position: Optional[Tuple[float, float]] = None,
    roll: Optional[float] = None,
    pixel_sigma: float = 1.0,
    site: Optional[Site] = None,
) -> GeoFitResult:
    """Fits the camera to control points (N, 4): x, y, E, N in the projected CRS crs; the site
    the CRS at their centroid unless given."""
def write_geojson(features: Sequence[Dict[str, object]], site: Site) -> Dict[str, object]:
    """A FeatureCollection dict of {"type": "Point"|"LineString"|"Polygon", "coordinates", "properties"}
    features given in the site frame."""

@overload
def tracks(
    data: "pandas.DataFrame",
    camera: Camera,
    *,
    fps: Optional[float] = None,
    pixel_sigma: float = 1.0,
    acceleration: float = 0.0,
    initial_speed: float = 0.0,
    turn: float = 0.1,
    max_gap: float = 2.0,
    smoothing: Literal["track", "none"] = "track",
    anchor: Literal["bottom-centre", "centre", "bottom-left", "bottom-right"] = "bottom-centre",
    copy: bool = True,
) -> "pandas.DataFrame":
    """Detections (frame or time, id as a column or the index, a box or col,row; rows down) to
    a copy with t, x, y, cov_xx, cov_xy, cov_yy, sigma_major, sigma_minor, ellipse_angle,
    track_x, track_y, vx, vy, speed, speed_sigma, heading, heading_sigma; attrs["bad_rows"]
    counts NaN rows. turn: the coordinated turn's turn-rate noise, rad/s^2 (0: constant
    velocity). copy=False: the result holds the input's columns, not copies."""
@overload
def tracks(
    data: Mapping[str, npt.ArrayLike],
    camera: Camera,
    *,
    fps: Optional[float] = None,
    pixel_sigma: float = 1.0,
    acceleration: float = 0.0,
    initial_speed: float = 0.0,
    turn: float = 0.1,
    max_gap: float = 2.0,
    smoothing: Literal["track", "none"] = "track",
    anchor: Literal["bottom-centre", "centre", "bottom-left", "bottom-right"] = "bottom-centre",
    copy: bool = True,
) -> Dict[str, Any]:
    """The same over a mapping of names to arrays: a dict of the input's arrays, the output
    columns and "bad_rows"."""
def read_detections(
    path_or_text: Union[str, "os.PathLike[str]", bytes],
    *,
    anchor: Literal["bottom-centre", "centre", "bottom-left", "bottom-right"] = "bottom-centre",
) -> "pandas.DataFrame":
    """Detections' CSV as groundcam-track reads it (the same numbers, the same rows skipped);
    attrs["layout"] ("mot", "frame", "time") and attrs["skipped"] (messages)."""
def write_tracks_csv(
    table: Union["pandas.DataFrame", Mapping[str, npt.ArrayLike]],
    path_or_file: Union[_Path, BinaryIO],
    *,
    metres_per_unit: Optional[float] = None,
    anchor: Literal["bottom-centre", "centre", "bottom-left", "bottom-right"] = "bottom-centre",
) -> int:
    """What tracks() returned as groundcam-track's CSV (the same writer, the same text); a path
    written whole or not at all, or a binary file; gives the rows written."""

def read_intrinsics(path: _Path, *, format: Optional[str] = None, model: Optional[str] = None,
                    camera: Optional[str] = None) -> Intrinsics:
    """The Intrinsics of another tool's calibration file (opencv, ros, kalibr, colmap)."""
def detect_format(path: _Path) -> str:
    """The format of a calibration file by its content."""
def opencv_text(intrinsics: Intrinsics) -> str:
    """The text of a cv::FileStorage YAML file of the intrinsics."""
def ros_text(intrinsics: Intrinsics, camera_name: str = "camera") -> str:
    """The text of a ROS camera_info YAML file of the intrinsics."""

__all__ = ["Camera", "Intrinsics", "Pose", "FitResult", "FitError", "fit_pose", "lines",
           "to_opencv", "from_opencv", "ground_to_image_homography", "camera_from_homography",
           "Site", "read_geojson_zones", "write_geojson", "GeoFitResult", "fit_pose_wgs84",
           "fit_pose_grid", "TOP_VIEW_UNSEEN", "TOP_VIEW_FAR", "tracks", "read_detections",
           "write_tracks_csv", "__version__",
           "read_intrinsics", "detect_format", "opencv_text", "ros_text"]
