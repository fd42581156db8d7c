from typing import Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

_Values = Union[Sequence[float], npt.NDArray[np.floating], npt.NDArray[np.integer]]

def get_b(x: float, y: float, k: float) -> float:
    """The intercept b = y - x * k of the line of slope k through (x, y)."""

def linear_regression(x: _Values, y: _Values) -> Tuple[float, float, float]:
    """The least-squares line of y on x: (slope, intercept, abs(r))."""

def find_intersection(line1: _Values, line2: _Values) -> Optional[Tuple[float, float]]:
    """Where A1 x + B1 y + C1 = 0 and A2 x + B2 y + C2 = 0 meet; None when parallel."""
