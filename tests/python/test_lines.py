"""The line tools give gradekit's bits: the same source, compiled into the
module, against the library itself."""

import math

import numpy as np
import pytest

from groundcam import lines
from conftest import assert_same_bits, cpp


def test_get_b():
    rng = np.random.default_rng(21)
    x, y, k = rng.normal(0, 1e3, (3, 1000))
    got = [lines.get_b(a, b, c) for a, b, c in zip(x, y, k)]
    assert_same_bits(got, cpp("", "get_b", x, y, k))


@pytest.mark.parametrize("n", [2, 3, 1000, 100_000])
def test_linear_regression(n):
    rng = np.random.default_rng(n)
    x = rng.uniform(-500, 500, n)
    y = 0.75 * x + rng.normal(0, 20, n)
    got = lines.linear_regression(x, y)
    assert isinstance(got, tuple) and len(got) == 3
    assert_same_bits(got, cpp("", "linear_regression", [n], x, y))
    # Lists and integer arrays give the same line.
    assert_same_bits(lines.linear_regression(x.tolist(), list(y)), got)
    xi = np.round(x).astype(np.int64)
    assert_same_bits(lines.linear_regression(xi, y), lines.linear_regression(xi.astype(float), y))


def test_linear_regression_with_non_finite_samples():
    got = lines.linear_regression([0, 1, math.inf], [1, 2, 3])
    assert_same_bits(got, cpp("", "linear_regression", [3], [0, 1, math.inf], [1, 2, 3]))


@pytest.mark.parametrize("line1,line2", [
    ([1, -1, 0], [1, 1, -2]),
    ([0.3, 1.7, -2.2], [-4.1, 0.9, 12.5]),
    ([1, 2, 3], [2, 4, 7]),      # parallel
    ([1, 2, 3], [-1, -2, -3]),   # the same line
    ([1e-200, 1, 0], [0, 1e-200, 1]),
])
def test_find_intersection(line1, line2):
    got = lines.find_intersection(line1, line2)
    expected = cpp("", "find_intersection", [3], line1, line2)
    if expected.size == 0:
        assert got is None
    else:
        assert isinstance(got, tuple)
        assert_same_bits(got, expected)
    assert lines.find_intersection(np.array(line1), tuple(line2)) == got
