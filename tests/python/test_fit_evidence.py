"""groundcam.fit_pose with every kind of evidence, as keyword arrays: upright
objects, ground distances, horizon points, beside control points and
without them; the C++ fit's values bit for bit; and the defaults and held
values."""

import math

import numpy as np
import pytest

import groundcam
from conftest import assert_same_bits, cpp, hexes

from test_fit import python_fit_doubles

INTRINSICS = groundcam.Intrinsics(640, 480, 6, 0.003, 0.003, 1280, 960)
TRUTH = groundcam.Camera.from_pose(INTRINSICS, height=5.0, depression=math.radians(18), bearing=0.0)
RECIPE = "pose:" + hexes(640, 480, 6, 0.003, 0.003, 1280, 960, 1, 0.5, 0, 0, 0)


def top_row(foot_x, foot_y, height):
    """The row of the top of an upright object of this height on the foot pixel."""
    lo, hi = foot_y, TRUTH.horizon_y()
    for _ in range(200):
        mid = (lo + hi) / 2
        if TRUTH.height_of(foot_x, foot_y, foot_x, mid) < height:
            lo = mid
        else:
            hi = mid
    return lo


def evidence():
    feet = [(300, 120, 1.8), (800, 260, 1.7), (1000, 400, 2.5), (500, 520, 1.75), (640, 60, 3.0)]
    objects = np.array([[x, y, x, top_row(x, y, h), h, 0.02] for x, y, h in feet])
    distances = []
    for (x1, y1), (x2, y2) in [((200, 80), (1100, 140)), ((500, 500), (700, 520))]:
        X1, Y1 = TRUTH.ground_point(x1, y1)
        X2, Y2 = TRUTH.ground_point(x2, y2)
        distances.append([x1, y1, x2, y2, math.hypot(X1 - X2, Y1 - Y2), 0.01])
    horizon = np.array([[100, TRUTH.horizon_y(), 1.0], [1200, TRUTH.horizon_y(), 1.0]])
    return objects, np.array(distances), horizon


def cpp_evidence_fit(points, objects, distances, horizon, height=None, fit_position=None, fit_roll=None):
    def flag(v):
        return math.nan if v is None else float(v)
    head = [flag(fit_position), 0.0, flag(fit_roll), math.nan if height is None else height, math.nan,
            len(points), len(objects), len(distances), len(horizon)]
    return cpp(RECIPE, "fit_evidence", np.array(head), np.asarray(points, dtype=np.float64).ravel(),
               np.ravel(objects), np.ravel(distances), np.ravel(horizon))


def control_points(n=10):
    x, y = np.meshgrid(np.linspace(150, 1130, 5), np.linspace(60, 600, 4))
    X, Y = TRUTH.ground_points(x.ravel(), y.ravel())
    return np.column_stack([x.ravel(), y.ravel(), X, Y])[:n]


@pytest.mark.parametrize("kinds", [
    ("objects", "height"), ("horizon", "height"), ("objects", "horizon"), ("objects",),
    ("distances", "height"), ("distances", "horizon"), ("points", "objects", "distances"),
    ("points", "horizon"), ("points", "objects", "distances", "horizon"),
], ids=lambda k: "+".join(k))
def test_every_kind_of_evidence_gives_the_cpp_fit(kinds):
    objects, distances, horizon = evidence()
    empty6, empty3 = np.empty((0, 6)), np.empty((0, 3))
    use = dict(
        objects=objects if "objects" in kinds else empty6,
        distances=distances if "distances" in kinds else empty6,
        horizon=horizon if "horizon" in kinds else empty3,
    )
    points = control_points() if "points" in kinds else np.empty((0, 4))
    height = 5.0 if "height" in kinds else None
    r = groundcam.fit_pose(INTRINSICS, points, height=height, **use)
    assert_same_bits(python_fit_doubles(r), cpp_evidence_fit(points, height=height, **use))
    assert abs(r.camera.depression - math.radians(18)) < 1e-7
    assert abs(r.camera.H - 5) < 1e-5


def test_defaults_fit_position_and_roll_and_held_values_hold():
    points = control_points(12)
    r = groundcam.fit_pose(INTRINSICS, points)
    assert r.names == ["height", "depression", "bearing", "x0", "y0", "roll"] and r.held == []
    r = groundcam.fit_pose(INTRINSICS, points, position=(0.0, 0.0), roll=0.0)
    assert r.names == ["height", "depression", "bearing"] and r.held == ["x0", "y0", "roll"]
    assert list(r.held_values) == [0.0, 0.0, 0.0]
    assert r.rms == pytest.approx(math.sqrt(2) * r.rms_per_coordinate, rel=1e-15)
    with pytest.raises(ValueError, match="contradict"):
        groundcam.fit_pose(INTRINSICS, points, fit_roll=True, roll=0.0)
    with pytest.raises(ValueError, match=r"objects must be an \(N, 6\) array"):
        groundcam.fit_pose(INTRINSICS, points, objects=[[1, 2, 3]])
