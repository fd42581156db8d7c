"""The numpy results are the C++ results, bit for bit: every camera of the
table, 10^5 random points and the values that fail, compared by their bytes
with what the C++ libraries give for the same doubles."""

import numpy as np
import pytest

from conftest import CppError, assert_same_bits, cpp, random_ground, random_pixels

N = 100_000


def test_ground_points(case):
    cam = case.make()
    x, y = random_pixels(cam, N)
    Xw, Yw = cam.ground_points(x, y)
    expected = cpp(case.spec, "ground_points", x, y)
    assert_same_bits(np.concatenate([Xw, Yw]), expected)
    # The table's points include both kinds.
    assert np.isnan(Xw).any() and not np.isnan(Xw).all()


def test_pixels(case):
    cam = case.make()
    Xw, Yw = random_ground(cam, N)
    x, y = cam.pixels(Xw, Yw)
    assert_same_bits(np.concatenate([x, y]), cpp(case.spec, "pixels", Xw, Yw))
    assert np.isnan(x).any() and not np.isnan(x).all()


def test_pixels_of_ground_points(case):
    # The round trip through both batches, on points that all have results.
    cam = case.make()
    x, y = random_pixels(cam, N)
    Xw, Yw = cam.ground_points(x, y)
    seen = ~np.isnan(Xw)
    px, py = cam.pixels(Xw[seen], Yw[seen])
    assert_same_bits(np.concatenate([px, py]), cpp(case.spec, "pixels", Xw[seen], Yw[seen]))


def test_height_of(case):
    cam = case.make()
    x, y = random_pixels(cam, N)
    top = y[::-1].copy()
    h = cam.height_of(x, y, x, top)
    assert_same_bits(h, cpp(case.spec, "height_of", x, y, x, top))


def test_sees_ground(case):
    cam = case.make()
    x, y = random_pixels(cam, N)
    seen = cam.sees_ground(x, y)
    assert seen.dtype == np.bool_
    assert_same_bits(seen.astype(np.float64), cpp(case.spec, "sees_ground", x, y))
    # Every pixel with a ground point sees the ground.
    assert seen[~np.isnan(cam.ground_points(x, y)[0])].all()


def test_scalar_operations(case):
    cam = case.make()
    assert_same_bits([cam.horizon_y()], cpp(case.spec, "horizon_y"))
    p = cam.pose
    assert_same_bits([p.height, p.depression, p.bearing, p.x0, p.y0], cpp(case.spec, "pose"))
    x, y = random_pixels(cam, 200, seed=3)
    for xi, yi in zip(x[40:], y[40:]):  # past the failing values
        try:
            expected = cpp(case.spec, "ground_point", xi, yi)
        except CppError:
            with pytest.raises((ZeroDivisionError, OverflowError)):
                cam.ground_point(xi, yi)
            continue
        assert_same_bits(cam.ground_point(xi, yi), expected)
        assert_same_bits([cam.residual_x(xi, yi, 3.5)], cpp(case.spec, "residual_x", xi, yi, 3.5))
        assert_same_bits([cam.residual_y(xi, yi, -2.0)], cpp(case.spec, "residual_y", xi, yi, -2.0))
        assert_same_bits(cam.pixel(*expected), cpp(case.spec, "pixel", *expected))


def test_tilt_angles(case):
    cam = case.make()
    try:
        expected = cpp(case.spec, "alpha")
    except CppError as e:
        with pytest.raises(ValueError) as raised:
            cam.alpha()
        assert str(raised.value) == e.message
        return
    assert_same_bits([cam.alpha(), cam.beta()], expected)


@pytest.mark.parametrize("samples", [2, 137, 1000])
def test_searches(case, samples):
    cam = case.make()
    # Lines through the middle of the frame's ground, and one beside it.
    mid_x, mid_y = cam.ground_point(cam.width / 2, cam.height / 4)
    for name, val in [("search_x", mid_x), ("search_y", mid_y), ("search_x", mid_x + 1e6)]:
        try:
            expected = cpp(case.spec, name, val, samples, 0.001)
        except CppError as e:
            with pytest.raises((ZeroDivisionError, OverflowError, ValueError)) as raised:
                getattr(cam, name)(val, samples=samples)
            assert str(raised.value) == e.message
            continue
        xs, ys = getattr(cam, name)(val, samples=samples, threads=4)
        assert xs.dtype == np.float64 and xs.shape == ys.shape
        assert_same_bits(np.concatenate([xs, ys]), expected)


def test_zone_line_of_the_reference_camera():
    # zoneview's first line, with the default grid and tolerance.
    from conftest import CAMERA_TABLE

    case = CAMERA_TABLE[0]
    xs, ys = case.make().search_x(922)
    assert xs.size > 0
    assert_same_bits(np.concatenate([xs, ys]), cpp(case.spec, "search_x", 922, 1000, 0.001))
