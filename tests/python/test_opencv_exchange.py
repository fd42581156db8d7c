"""groundcam.to_opencv / from_opencv and the ground-to-image homography, as
a user calls them with numpy: OpenCV's pinhole projection (written out here
in numpy, as cv2.projectPoints computes it) of the exported pose gives the
Camera's pixels, and the values come back as the same camera, on a table of
poses."""

import math

import numpy as np
import pytest

import groundcam

CASES = {
    "steep": (dict(height=6.0, depression=math.radians(62), bearing=math.radians(35)), 0.0, False),
    "straight_down_rolled": (dict(height=12.0, depression=math.pi / 2, bearing=0.0), math.radians(20), False),
    "level_rolled_lens": (dict(height=2.5, depression=0.0, bearing=math.radians(-100), x0=30.0, y0=-4.0),
                          math.radians(7), True),
    "looking_up": (dict(height=3.0, depression=math.radians(-12), bearing=math.radians(170)), math.radians(-3), False),
    "bearing_pi_lens": (dict(height=7.0, depression=math.radians(30), bearing=math.pi, x0=5.0, y0=5.0),
                        math.radians(2), True),
}


def camera(case):
    pose, roll, lens = CASES[case]
    coefficients = dict(k1=-0.21, k2=0.06, p1=0.0007, p2=-0.0004, k3=-0.01) if lens else {}
    intrinsics = groundcam.Intrinsics(955.5, 1080 - 541.25, 1100.0, 1.0, 1100.0 / 1080.0, 1920, 1080,
                                      roll=roll, **coefficients)
    return groundcam.Camera.from_pose(intrinsics, **pose)


def rodrigues(rvec):
    w = np.ravel(rvec)
    t = np.linalg.norm(w)
    k = w / t
    kx = np.array([[0, -k[2], k[1]], [k[2], 0, -k[0]], [-k[1], k[0], 0]])
    return np.eye(3) + math.sin(t) * kx + (1 - math.cos(t)) * kx @ kx


def project(K, dist, rvec, tvec, ground):
    """OpenCV's pinhole model with the five-term distortion."""
    P = np.column_stack([ground, np.zeros(len(ground))])
    c = P @ rodrigues(rvec).T + np.ravel(tvec)
    x, y = c[:, 0] / c[:, 2], c[:, 1] / c[:, 2]
    k1, k2, p1, p2, k3 = dist
    r2 = x * x + y * y
    radial = 1 + k1 * r2 + k2 * r2 ** 2 + k3 * r2 ** 3
    xd = x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x)
    yd = y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y
    return K[0, 0] * xd + K[0, 2], K[1, 1] * yd + K[1, 2]


def seen_ground(cam):
    x, y = np.meshgrid(np.linspace(100, 1820, 9), np.linspace(60, 1020, 7))
    X, Y = cam.ground_points(x.ravel(), y.ravel())
    keep = np.isfinite(X)
    assert keep.sum() >= 10
    return np.column_stack([X[keep], Y[keep]])


@pytest.mark.parametrize("case", sorted(CASES))
def test_exported_pose_projects_to_the_cameras_pixels_and_comes_back(case):
    cam = camera(case)
    K, dist, rvec, tvec = groundcam.to_opencv(cam)
    assert K.shape == (3, 3) and dist.shape == (5,) and rvec.shape == (3, 1) and tvec.shape == (3, 1)
    ground = seen_ground(cam)
    col, row = project(K, dist, rvec, tvec, ground)
    x, y = cam.pixels(ground[:, 0], ground[:, 1])
    np.testing.assert_allclose(col, x, rtol=0, atol=1e-9)
    np.testing.assert_allclose(row, cam.height - y, rtol=0, atol=1e-9)
    # What OpenCV's functions give (a (3,) rvec, four coefficients) is taken too.
    back = groundcam.from_opencv(K, dist, np.ravel(rvec), tvec.tolist(), cam.width, cam.height)
    bx, by = back.pixels(ground[:, 0], ground[:, 1])
    np.testing.assert_allclose(bx, x, rtol=0, atol=1e-9)
    np.testing.assert_allclose(by, y, rtol=0, atol=1e-9)


@pytest.mark.parametrize("case", sorted(CASES))
def test_homography_both_ways(case):
    cam = camera(case)
    H = groundcam.ground_to_image_homography(cam)
    K, _, rvec, tvec = groundcam.to_opencv(cam)
    ground = seen_ground(cam)
    w = H[2, 0] * ground[:, 0] + H[2, 1] * ground[:, 1] + H[2, 2]
    assert (w > 0).all()
    col, row = project(K, np.zeros(5), rvec, tvec, ground)
    np.testing.assert_allclose((H[0, 0] * ground[:, 0] + H[0, 1] * ground[:, 1] + H[0, 2]) / w, col, rtol=0, atol=1e-9)
    np.testing.assert_allclose((H[1, 0] * ground[:, 0] + H[1, 1] * ground[:, 1] + H[1, 2]) / w, row, rtol=0, atol=1e-9)
    back = groundcam.camera_from_homography(cam.intrinsics, -2.5 * H)
    np.testing.assert_allclose(back.pixels(ground[:, 0], ground[:, 1]), cam.pixels(ground[:, 0], ground[:, 1]),
                               rtol=0, atol=1e-8)


def test_refusals_name_the_value():
    cam = camera("steep")
    K, dist, rvec, tvec = groundcam.to_opencv(cam)
    skew = K.copy()
    skew[0, 1] = 0.5
    with pytest.raises(ValueError, match=r"K\[0\]\[1\] = 0.5"):
        groundcam.from_opencv(skew, dist, rvec, tvec, 1920, 1080)
    with pytest.raises(ValueError, match="does not stand above the ground"):
        groundcam.from_opencv(K, dist, [0, 0, 0], [0, 0, 5], 1920, 1080)
    with pytest.raises(ValueError, match="rvec must hold 3 numbers"):
        groundcam.from_opencv(K, dist, [0, 0], tvec, 1920, 1080)
    with pytest.raises(ValueError, match="singular"):
        groundcam.camera_from_homography(cam.intrinsics, np.zeros((3, 3)))
