"""Ground-plane geometry for fixed, tilted cameras (type stubs)."""

import os
from typing import Optional, Sequence, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

from . import lines as lines

__version__: str

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
_Scalar = Union[float, int, np.floating, np.integer]
_Array = Union[npt.NDArray[np.floating], npt.NDArray[np.integer], Sequence[object]]
_F64 = npt.NDArray[np.float64]
_Out = Optional[Tuple[_F64, _F64]]

class Intrinsics:
    """What the lens and the sensor contribute; immutable."""

    def __init__(
        self, u0: float, v0: float, f: float, dx: float, dy: float,
        width: int = 1280, height: int = 960,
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
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

class Pose:
    """Where a camera stands and where it looks; immutable. Angles in radians."""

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
    """One fixed, tilted pinhole camera over flat ground; an immutable value."""

    def __init__(
        self, *, u0: float, v0: float, f: float, dx: float, dy: float,
        alpha: float, beta: float, H: float, width: int = 1280, height: int = 960,
        x0: float = 0.0, y0: float = 0.0,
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
    def alpha(self) -> float: ...
    def beta(self) -> float: ...
    def horizon_y(self) -> float: ...

    def ground_point(self, x: float, y: float) -> Tuple[float, float]: ...
    def ground_point_checked(self, x: float, y: float) -> Tuple[float, float]: ...
    def pixel(self, Xw: float, Yw: float) -> Tuple[float, float]: ...
    def pixel_checked(self, Xw: float, Yw: float) -> Tuple[float, float]: ...
    def residual_x(self, x: float, y: float, val: float) -> float: ...
    def residual_y(self, x: float, y: float, val: float) -> float: ...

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

    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

__all__ = ["Camera", "Intrinsics", "Pose", "lines", "__version__"]
