"""groundcam.fit_pose: the C++ fit's values bit for bit (on the bundled
control points, with each option, and through a lens with the roll
fitted), the result's shapes and propagation, and the errors mapped."""

import math
import threading

import numpy as np
import pytest

import groundcam
from conftest import BARREL, REFERENCE_CFG, SOURCE_DIR, assert_same_bits, cpp, hexes

SAMPLE_POINTS = SOURCE_DIR / "data" / "sample-points.csv"


def sample_points(height=960):
    """The bundled control points as x, y, Xw, Yw (the CSV counts rows down)."""
    table = np.loadtxt(SAMPLE_POINTS, delimiter=",", skiprows=1, usecols=(1, 2, 3, 4))
    table[:, 1] = height - table[:, 1]
    return table


def lens_points(n=20, seed=3, sigma=0.4):
    """Pixels of ground points seen by a rolled barrel-lens camera, noised."""
    truth = groundcam.Camera.from_pose(BARREL, height=4.5, depression=0.5, bearing=-2.2)
    rng = np.random.default_rng(seed)
    x = rng.uniform(30, 1250, 4 * n)
    y = rng.uniform(20, 0.75 * truth.horizon_y(), 4 * n)
    Xw, Yw = truth.ground_points(x, y)
    keep = ~np.isnan(Xw)
    x, y, Xw, Yw = x[keep][:n], y[keep][:n], Xw[keep][:n], Yw[keep][:n]
    px, py = truth.pixels(Xw, Yw)
    return truth, np.column_stack([px + rng.normal(0, sigma, n), py + rng.normal(0, sigma, n), Xw, Yw])


def cpp_fit(recipe, points, fit_position=None, fit_focal=False, fit_roll=None, height=None, robust=None):
    def flag(v):
        return math.nan if v is None else float(v)
    head = [flag(fit_position), float(fit_focal), flag(fit_roll),
            math.nan if height is None else height, math.nan if robust is None else robust]
    return cpp(recipe, "fit", np.array(head), np.asarray(points, dtype=np.float64))


def python_fit_doubles(r):
    """The result's values in the order the C++ reference writes them."""
    cam = r.camera
    p = cam.pose
    head = [p.height, p.depression, p.bearing, p.x0, p.y0, cam.f, cam.roll, r.rms,
            float(r.converged), float(r.ambiguous), float(r.iterations)]
    return np.concatenate([head, r.residuals, r.ground_errors, r.values,
                           [r.std[n] for n in r.names], r.correlation.ravel(),
                           np.asarray(r.outliers, dtype=np.float64)])


REFERENCE = f"file:{REFERENCE_CFG}"


@pytest.mark.parametrize("options", [
    {},
    {"fit_position": True},
    {"fit_position": False, "fit_roll": False},
    {"fit_position": True, "fit_focal": True},
    {"height": 600.0},
    {"robust": 1.5},
    {"fit_roll": True},
], ids=repr)
def test_sample_points_give_the_cpp_fit(options):
    points = sample_points()
    intrinsics = groundcam.Camera.from_file(REFERENCE_CFG).intrinsics
    r = groundcam.fit_pose(intrinsics, points, **options)
    assert_same_bits(python_fit_doubles(r), cpp_fit(REFERENCE, points, **options))
    assert r.converged and r.rms < 0.5


def test_lens_fit_gives_the_cpp_fit():
    truth, points = lens_points()
    level = groundcam.Intrinsics(BARREL.u0, BARREL.v0, BARREL.f, BARREL.dx, BARREL.dy, BARREL.width,
                                 BARREL.height, k1=BARREL.k1, k2=BARREL.k2, p1=BARREL.p1, p2=BARREL.p2,
                                 k3=BARREL.k3)
    r = groundcam.fit_pose(level, points, fit_roll=True, fit_position=False)
    recipe = "pose:" + hexes(level.u0, level.v0, level.f, level.dx, level.dy, level.width, level.height,
                             1, 0.5, 0, 0, 0, *(getattr(level, k) for k in ("roll", "k1", "k2", "p1", "p2", "k3")))
    assert_same_bits(python_fit_doubles(r), cpp_fit(recipe, points, fit_roll=True, fit_position=False))
    # The truth within 4 standard deviations; the camera carries the lens.
    assert r.names == ["height", "depression", "bearing", "roll"]
    for name, value, want in zip(r.names, r.values, [truth.H, truth.depression, truth.bearing, truth.roll]):
        assert abs(value - want) <= 4 * r.std[name], name
    assert r.camera.k1 == BARREL.k1 and r.camera.roll == r.values[3]


def test_result_shapes_and_propagation():
    points = sample_points()
    intrinsics = groundcam.Camera.from_file(REFERENCE_CFG).intrinsics
    r = groundcam.fit_pose(intrinsics, points.tolist(), fit_position=True, fit_roll=False)
    n = len(points)
    assert r.names == ["height", "depression", "bearing", "x0", "y0"]
    assert r.residuals.shape == (n,) and r.residuals.dtype == np.float64
    assert r.residuals_xy.shape == (n, 2) and r.ground_errors.shape == (n,)
    assert np.array_equal(np.hypot(r.residuals_xy[:, 0], r.residuals_xy[:, 1]), r.residuals)
    assert r.values.shape == (5,) and set(r.std) == set(r.names)
    assert r.correlation.shape == (5, 5) and np.allclose(np.diag(r.correlation), 1)
    assert r.covariance.shape == (5, 5) and np.array_equal(r.covariance, r.covariance.T)
    assert r.outliers == [] and isinstance(r.iterations, int) and r.ambiguous is False
    assert r.alternative is None and isinstance(r.camera, groundcam.Camera)
    cov = r.ground_covariance(700, 200)
    assert cov.shape == (2, 2) and cov[0, 1] == cov[1, 0] and cov[0, 0] > 0
    assert r.distance_std(100, 150, 1100, 300) > 0 and r.height_std(640, 100, 640, 300) > 0
    assert repr(r).startswith("<groundcam.FitResult rms=")
    with pytest.raises(ValueError, match=r"pixel \(640, 2000\): the line of sight does not meet the ground"):
        r.ground_covariance(640, 2000)
    with pytest.raises(ValueError, match=r"the foot pixel \(640, 2000\) does not see the ground"):
        r.height_std(640, 2000, 640, 2100)
    with pytest.raises(AttributeError):
        r.rms = 0.0


def test_outliers_are_named():
    points = sample_points()
    points[4, 0] += 40
    intrinsics = groundcam.Camera.from_file(REFERENCE_CFG).intrinsics
    r = groundcam.fit_pose(intrinsics, points, robust=1.0)
    assert r.outliers == [4] and r.residuals[4] > 30


def test_errors_are_mapped():
    intrinsics = groundcam.Camera.from_file(REFERENCE_CFG).intrinsics
    points = sample_points()
    # Refusals of the input: ValueError with the C++ message.
    with pytest.raises(ValueError, match="give at least 3") as e:
        groundcam.fit_pose(intrinsics, points[:2])
    assert type(e.value) is ValueError
    with pytest.raises(ValueError, match="lie on one line"):
        groundcam.fit_pose(intrinsics, [[100, 100, 1, 0], [200, 120, 2, 0], [300, 150, 3, 0], [400, 170, 4, 0]])
    with pytest.raises(ValueError, match="known camera height = -2 must be positive"):
        groundcam.fit_pose(intrinsics, points, height=-2.0)
    with pytest.raises(ValueError, match="no evidence"):
        groundcam.fit_pose(intrinsics, [])
    bad = points.copy()
    bad[3, 1] = math.nan
    with pytest.raises(ValueError, match="control point 3: y = nan"):
        groundcam.fit_pose(intrinsics, bad)
    # Not an (N, 4) table.
    for shape_error in [points[:, :3], points.ravel(), [[1, 2, 3, 4], [1, 2]]]:
        with pytest.raises(ValueError, match=r"\(N, 4\)"):
            groundcam.fit_pose(intrinsics, shape_error)
    with pytest.raises(TypeError):
        groundcam.fit_pose(intrinsics, [["a", "b", "c", "d"]] * 4)
    # What only the fit shows: FitError, a ValueError.
    above = points.copy()
    above[7, 1] = 2400.0
    with pytest.raises(groundcam.FitError,
                       match=r"control point 7: pixel \(589.4, 2400\) does not see the ground in front of the "
                             "best fitting camera") as e:
        groundcam.fit_pose(intrinsics, above, robust=1.0)
    assert isinstance(e.value, ValueError)
    assert groundcam.FitError.__module__ == "groundcam" and issubclass(groundcam.FitError, ValueError)


def test_threads_fit_alike():
    intrinsics = groundcam.Camera.from_file(REFERENCE_CFG).intrinsics
    points = sample_points()
    alone = python_fit_doubles(groundcam.fit_pose(intrinsics, points, fit_position=True))
    results = [None] * 8

    def work(k):
        results[k] = python_fit_doubles(groundcam.fit_pose(intrinsics, points, fit_position=True))

    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for got in results:
        assert_same_bits(got, alone)
