"""The whole view: every pixel whose line of sight meets the ground in front
of the camera has its ground point (past straight down too, and for
straight-down, level and upward cameras), the point below a camera that
looks down is seen at the nadir, upright objects are measured wherever they
stand, and where there is no answer the result is NaN, never an infinity."""

import math

import numpy as np
import pytest

import groundcam
from conftest import camera_case, horizon_pixel, random_ground, random_pixels


def frame_grid(cam, n=81):
    x, y = np.meshgrid(np.linspace(0, cam.width, n), np.linspace(0, cam.height, n))
    return x.ravel(), y.ravel()


def forward(cam):
    """The ground direction the camera looks along."""
    return math.cos(cam.bearing), -math.sin(cam.bearing)


@pytest.mark.parametrize("name", ["reference", "pose-past-nadir", "pose-straight-down", "pose-level",
                                  "pose-looking-up", "lens-barrel-past-nadir"])
def test_every_pixel_that_sees_the_ground_has_its_point(name):
    cam = camera_case(name).make()
    x, y = frame_grid(cam)
    Xw, Yw = cam.ground_points(x, y)
    answered = ~np.isnan(Xw)
    assert (answered == ~np.isnan(Yw)).all()
    assert (cam.sees_ground(x, y) == answered).all()
    if not cam.has_lens:
        # Exactly the pixels below the horizon row.
        assert (answered == (y < cam.horizon_y())).all()
    if name == "pose-straight-down":
        assert answered.all()
    # Each ground point leads back to its own pixel: none is a point on the
    # wrong side of the camera.
    px, py = cam.pixels(Xw[answered], Yw[answered])
    assert np.abs(px - x[answered]).max() < 1e-6 and np.abs(py - y[answered]).max() < 1e-6
    if name.endswith("past-nadir"):
        # The lower frame sees the ground behind the point below the camera.
        fx, fy = forward(cam)
        ahead = (Xw[answered] - cam.x0) * fx + (Yw[answered] - cam.y0) * fy
        assert (ahead < 0).any() and (ahead > 0).any()


@pytest.mark.parametrize("name", ["reference", "pose-q2-steep", "pose-bearing-0", "pose-past-nadir",
                                  "pose-straight-down"])
def test_the_point_below_the_camera_is_seen_at_the_nadir(name):
    cam = camera_case(name).make()
    x, y = cam.pixel(cam.x0, cam.y0)
    # Straight down from the camera: on the principal column, cot(depression)
    # focal lengths below the principal point.
    fy = cam.f / cam.dy
    assert x == pytest.approx(cam.u0, abs=1e-9 * fy)
    assert y == pytest.approx(cam.v0 - fy / math.tan(cam.depression), abs=1e-9 * fy)
    assert cam.pixels(cam.x0, cam.y0) == (x, y) and cam.pixel_checked(cam.x0, cam.y0) == (x, y)
    X, Y = cam.ground_point(x, y)
    assert math.hypot(X - cam.x0, Y - cam.y0) <= 1e-9 * cam.H


@pytest.mark.parametrize("where,ahead,aside", [
    ("in front", 0.8, 0.2),
    ("under the camera", 0.0, 0.05),
    ("behind the point below", -0.12, -0.04),
])
@pytest.mark.parametrize("name", ["pose-past-nadir", "lens-barrel-past-nadir"])
def test_heights_wherever_the_object_stands(name, where, ahead, aside):
    cam = camera_case(name).make()
    fx, fy = forward(cam)
    foot = (cam.x0 + cam.H * (ahead * fx - aside * fy), cam.y0 + cam.H * (ahead * fy + aside * fx))
    for h in (0.1 * cam.H, 0.6 * cam.H):
        # The top, h above the foot, is where the same camera h lower sees
        # the foot.
        lower = groundcam.Camera.from_pose(cam.intrinsics, height=cam.H - h, depression=cam.depression,
                                           bearing=cam.bearing, x0=cam.x0, y0=cam.y0)
        bottom, top = cam.pixel(*foot), lower.pixel(*foot)
        assert cam.height_of(*bottom, *top) == pytest.approx(h, rel=1e-9)
        assert cam.height_of(np.array([bottom[0]]), bottom[1], top[0], top[1])[0] == cam.height_of(*bottom, *top)


LEVEL, UP = "pose-level", "pose-looking-up"

# (what, camera, operation, its input): each has no answer.
NO_ANSWER = [
    ("pixel on the horizon row", "reference", "ground_point", lambda c: (640.0, horizon_pixel(c, 640.0))),
    ("pixel on the rolled horizon", "lens-roll-only", "ground_point", lambda c: (100.0, horizon_pixel(c, 100.0))),
    ("pixel above the horizon", "reference", "ground_point", lambda c: (640.0, 2000.0)),
    ("sky of a level camera", LEVEL, "ground_point", lambda c: (640.0, c.v0 + 1)),
    ("sky of a camera looking up", UP, "ground_point", lambda c: (640.0, c.horizon_y() + 1)),
    ("pixel whose distortion cannot be undone", "lens-barrel-roll", "ground_point", lambda c: (1e4, 1e4)),
    ("infinite pixel", "reference", "ground_point", lambda c: (math.inf, 100.0)),
    ("pixel with a NaN", "straight-down", "ground_point", lambda c: (640.0, math.nan)),
    ("point behind the camera", "reference", "pixel", lambda c: (-1000.0, 0.0)),
    ("point below a level camera", LEVEL, "pixel", lambda c: (c.x0, c.y0)),
    ("point behind a camera looking up", UP, "pixel",
     lambda c: (c.x0 - 10 * forward(c)[0], c.y0 - 10 * forward(c)[1])),
    ("infinite point", "reference", "pixel", lambda c: (-math.inf, 0.0)),
    ("point with a NaN", "lens-barrel-roll", "pixel", lambda c: (math.nan, 1.0)),
]


@pytest.mark.parametrize("what,name,op,given", NO_ANSWER, ids=[n[0] for n in NO_ANSWER])
def test_no_answer_is_nan(what, name, op, given):
    cam = camera_case("pose-straight-down" if name == "straight-down" else name).make()
    a, b = given(cam)
    got = getattr(cam, op)(a, b)
    assert math.isnan(got[0]) and math.isnan(got[1])
    batch = cam.ground_points if op == "ground_point" else cam.pixels
    for u, v in [batch(a, b), batch(np.array([a, a]), np.array([b, b]), threads=2)]:
        assert np.isnan(u).all() and np.isnan(v).all()
    # The checked form says why, as a ValueError (not an overflow).
    with pytest.raises(ValueError) as raised:
        getattr(cam, op + "_checked")(a, b)
    assert type(raised.value) is ValueError
    if op == "ground_point":
        assert math.isnan(cam.residual_x(a, b, 0.0)) and math.isnan(cam.residual_y(a, b, 0.0))
        assert math.isnan(cam.height_of(a, b, cam.u0, cam.v0)) and not cam.sees_ground(a, b)


def test_infinities_in_give_nan_out(case):
    cam = case.make()
    # Inf or NaN in either coordinate, the other finite or not: NaN in both
    # outputs, whatever the threads.
    bad = [np.inf, -np.inf, np.nan]
    a, b = (v.ravel() for v in np.meshgrid(bad + [100.0], bad + [100.0]))
    a, b = np.tile(a[:-1], 5000), np.tile(b[:-1], 5000)
    for op in (cam.ground_points, cam.pixels):
        for threads in (1, 0):
            u, v = op(a, b, threads=threads)
            assert np.isnan(u).all() and np.isnan(v).all()
    assert np.isnan(cam.height_of(a, b, a, b)).all()
    # And no input, however large, gives an infinity.
    x, y = random_pixels(cam, 20_000)
    Xw, Yw = random_ground(cam, 20_000)
    for out in (*cam.ground_points(x, y), *cam.pixels(Xw, Yw)):
        assert not np.isinf(out).any()
