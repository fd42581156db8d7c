"""The numpy results are the C++ results, bit for bit: every camera of the
table, 10^5 random points and the values that fail, compared by their bytes
with what the C++ libraries give for the same doubles."""

import numpy as np
import pytest

import groundcam
from conftest import CppError, assert_same_bits, cpp, random_ground, random_pixels

N = 100_000


def test_ground_points(case):
    cam = case.make()
    x, y = random_pixels(cam, N)
    Xw, Yw = cam.ground_points(x, y)
    expected = cpp(case.recipe, "ground_points", x, y)
    assert_same_bits(np.concatenate([Xw, Yw]), expected)
    # The table's points include both kinds.
    assert np.isnan(Xw).any() and not np.isnan(Xw).all()


def test_pixels(case):
    cam = case.make()
    Xw, Yw = random_ground(cam, N)
    x, y = cam.pixels(Xw, Yw)
    assert_same_bits(np.concatenate([x, y]), cpp(case.recipe, "pixels", Xw, Yw))
    assert np.isnan(x).any() and not np.isnan(x).all()


def test_pixels_of_ground_points(case):
    # The round trip through both batches, on points that all have results.
    cam = case.make()
    x, y = random_pixels(cam, N)
    Xw, Yw = cam.ground_points(x, y)
    seen = ~np.isnan(Xw)
    px, py = cam.pixels(Xw[seen], Yw[seen])
    assert_same_bits(np.concatenate([px, py]), cpp(case.recipe, "pixels", Xw[seen], Yw[seen]))


def test_height_of(case):
    cam = case.make()
    x, y = random_pixels(cam, N)
    top = y[::-1].copy()
    h = cam.height_of(x, y, x, top)
    assert_same_bits(h, cpp(case.recipe, "height_of", x, y, x, top))


def test_sees_ground(case):
    cam = case.make()
    x, y = random_pixels(cam, N)
    seen = cam.sees_ground(x, y)
    assert seen.dtype == np.bool_
    assert_same_bits(seen.astype(np.float64), cpp(case.recipe, "sees_ground", x, y))
    # Every pixel with a ground point sees the ground.
    assert seen[~np.isnan(cam.ground_points(x, y)[0])].all()


RAISES = {0: None, 1: ZeroDivisionError, 2: ValueError, 3: OverflowError}


@pytest.mark.parametrize("name", ["ground_point", "ground_point_checked", "pixel", "pixel_checked",
                                  "residual_x", "residual_y"])
def test_one_point_operations(case, name):
    # Each point alone: the same bits, or the same failure as its Python type.
    cam = case.make()
    if name.startswith("pixel"):
        a, b = random_ground(cam, 300, seed=3)
    else:
        a, b = random_pixels(cam, 300, seed=3)
    val = np.linspace(-1e3, 1e3, a.size)
    expected = cpp(case.recipe, "each:" + name, a, b, val).reshape(-1, 3)
    call = getattr(cam, name)
    for i in range(a.size):
        args = (a[i], b[i], val[i]) if name.startswith("residual") else (a[i], b[i])
        raises = RAISES[int(expected[i, 2])]
        if raises is not None:
            with pytest.raises(raises):
                call(*args)
            continue
        got = call(*args)
        got = (got, 0.0) if name.startswith("residual") else got
        assert_same_bits(got, expected[i, :2])
    assert (expected[:, 2] == 0).any()
    if name in ("ground_point", "pixel"):
        # The plain forms answer NaN, never raise; the checked ones raise
        # exactly there.
        assert (expected[:, 2] == 0).all()
        checked = cpp(case.recipe, "each:" + name + "_checked", a, b, val).reshape(-1, 3)
        assert_same_bits(np.isnan(expected[:, 0]), checked[:, 2] != 0)


def test_horizon_and_pose(case):
    cam = case.make()
    assert_same_bits([cam.horizon_y()], cpp(case.recipe, "horizon_y"))
    p = cam.pose
    assert_same_bits([p.height, p.depression, p.bearing, p.x0, p.y0], cpp(case.recipe, "pose"))


def test_lens_and_horizon_of_columns(case):
    # The lens values as the C++ camera holds them, and the horizon's row at
    # columns across and beyond the frame (NaN where the C++ one throws).
    cam = case.make()
    i = cam.intrinsics
    assert_same_bits([i.u0, i.v0, i.f, i.dx, i.dy, cam.roll, cam.k1, cam.k2, cam.p1, cam.p2, cam.k3],
                     cpp(case.recipe, "intrinsics"))
    x = np.concatenate([np.linspace(-2 * cam.width, 3 * cam.width, 2001), [np.nan, np.inf, 1e300]])
    assert_same_bits(cam.horizon_y(x), cpp(case.recipe, "horizon_y_at", x))


def test_tilt_angles(case):
    cam = case.make()
    try:
        expected = cpp(case.recipe, "alpha")
    except CppError as e:
        with pytest.raises(ValueError) as raised:
            cam.alpha()
        assert str(raised.value) == e.message
        return
    assert_same_bits([cam.alpha(), cam.beta()], expected)


@pytest.mark.parametrize("samples", [2, 137])
def test_searches(case, samples):
    cam = case.make()
    # Lines through the middle of the frame's ground, and one beside it.
    mid_x, mid_y = cam.ground_point(cam.width / 2, cam.height / 4)
    for name, val in [("search_x", mid_x), ("search_y", mid_y), ("search_x", mid_x + 1e6)]:
        try:
            expected = cpp(case.recipe, name, val, samples, 0.001)
        except CppError as e:
            with pytest.raises((ZeroDivisionError, OverflowError, ValueError)) as raised:
                getattr(cam, name)(val, samples=samples)
            assert str(raised.value) == e.message
            continue
        xs, ys = getattr(cam, name)(val, samples=samples, threads=4)
        assert xs.dtype == np.float64 and xs.shape == ys.shape
        assert_same_bits(np.concatenate([xs, ys]), expected)


def test_search_through_a_horizon_row_on_the_grid():
    # A grid row exactly on the horizon: its samples have no ground point,
    # are not accepted, and nothing raises.
    from conftest import CAMERAS

    path = CAMERAS / "search-horizon-on-grid.cfg"
    cam = groundcam.Camera.from_file(path)
    mid_y = cam.ground_point(cam.width / 2, cam.height / 2)[1]
    for name, val in [("search_x", 0.0), ("search_y", mid_y)]:
        xs, ys = getattr(cam, name)(val, threads=0)
        assert xs.size > 0 and (ys < cam.horizon_y()).all()
        assert_same_bits(np.concatenate([xs, ys]), cpp(f"file:{path}", name, val, 1000, 0.001))


def test_zone_line_of_the_reference_camera():
    # zoneview's first line, with the default grid and tolerance.
    from conftest import CAMERA_TABLE

    case = CAMERA_TABLE[0]
    xs, ys = case.make().search_x(922)
    assert xs.size > 0
    assert_same_bits(np.concatenate([xs, ys]), cpp(case.recipe, "search_x", 922, 1000, 0.001))
