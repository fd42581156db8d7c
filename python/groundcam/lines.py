"""Plane lines: intercept, least-squares fit and intersection.

The same operations, and the same bits, as the C++ library gradekit.
"""

from ._core import lines as _lines

get_b = _lines.get_b
linear_regression = _lines.linear_regression
find_intersection = _lines.find_intersection

__all__ = ["get_b", "linear_regression", "find_intersection"]
