"""The lens models and the readers of other tools' calibration files, as a
user of the module meets them: a fisheye and a rational camera against
OpenCV's own projection, values and pickles that keep the model, the import
of each format's file, the exporters read back by cv2.FileStorage."""

import math
import pickle

import numpy as np
import pytest

import groundcam
from conftest import SOURCE_DIR

cv2 = pytest.importorskip("cv2")

DATA = SOURCE_DIR / "tests" / "lensfiles" / "data"

FISHEYE = groundcam.Intrinsics.from_pixels(360, 362.5, 641.25, 478.875, 1280, 960)
FISHEYE = groundcam.Intrinsics(FISHEYE.u0, FISHEYE.v0, FISHEYE.f, FISHEYE.dx, FISHEYE.dy,
                               1280, 960, k1=0.03, k2=-0.008, k3=0.001, k4=-0.0001,
                               model="fisheye")
RATIONAL = groundcam.Intrinsics(652.375, 960 - 471.8125, 610, 1, 610 / 605, 1280, 960,
                                k1=1.8, k2=0.9, p1=0.001, p2=-0.0008, k3=0.05, k4=2.1, k5=1.4,
                                k6=0.2, model="rational")


def opencv_pose(cam):
    """OpenCV's rotation and translation of a camera without roll, from the
    conventions: the axis along bearing and depression, right a quarter turn
    clockwise of it, down completing the frame."""
    p = cam.pose
    s, c = math.sin(p.depression), math.cos(p.depression)
    axis = np.array([c * math.cos(p.bearing), -c * math.sin(p.bearing), -s])
    right = np.array([-math.sin(p.bearing), -math.cos(p.bearing), 0.0])
    down = np.cross(axis, right)
    R = np.array([right, down, axis])
    centre = np.array([p.x0, p.y0, p.height])
    return cv2.Rodrigues(R)[0], -R @ centre, R


@pytest.mark.parametrize("intrinsics", [FISHEYE, RATIONAL], ids=["fisheye", "rational"])
def test_pixels_are_opencvs_projection(intrinsics):
    cam = groundcam.Camera.from_pose(intrinsics, height=4.0, depression=0.9, bearing=0.3)
    x, y = np.meshgrid(np.linspace(0, 1280, 41), np.linspace(0, 960, 31))
    X, Y = cam.ground_points(x, y)
    seen = ~np.isnan(X)
    assert seen.sum() > 500
    rvec, tvec, R = opencv_pose(cam)
    P = np.stack([X[seen], Y[seen], np.zeros(seen.sum())], axis=1)
    front = (P - [cam.x0, cam.y0, cam.H]) @ R[2] > 0
    K = np.array([[intrinsics.f / intrinsics.dx, 0, intrinsics.u0],
                  [0, intrinsics.f / intrinsics.dy, 960 - intrinsics.v0], [0, 0, 1]])
    if intrinsics.model == "fisheye":
        D = np.array([intrinsics.k1, intrinsics.k2, intrinsics.k3, intrinsics.k4])
        img, _ = cv2.fisheye.projectPoints(P[front][None], rvec, tvec, K, D)
        assert (~front).sum() > 10  # the fisheye sees behind its plane too
    else:
        D = np.array([intrinsics.k1, intrinsics.k2, intrinsics.p1, intrinsics.p2, intrinsics.k3,
                      intrinsics.k4, intrinsics.k5, intrinsics.k6])
        img, _ = cv2.projectPoints(P[front], rvec, tvec, K, D)
    img = img.reshape(-1, 2)
    u, v = cam.pixels(P[front, 0], P[front, 1])
    np.testing.assert_allclose(u, img[:, 0], rtol=0, atol=1e-9)
    np.testing.assert_allclose(v, 960 - img[:, 1], rtol=0, atol=1e-9)
    # Every pixel that sees the ground comes back.
    u, v = cam.pixels(X[seen], Y[seen])
    np.testing.assert_allclose(u, x[seen], rtol=0, atol=1e-9)
    np.testing.assert_allclose(v, y[seen], rtol=0, atol=1e-9)


def test_values_keep_the_model():
    for intrinsics in (FISHEYE, RATIONAL):
        cam = groundcam.Camera.from_pose(intrinsics, height=4.0, depression=0.9, bearing=0.3)
        assert cam.model == intrinsics.model and cam.k4 == intrinsics.k4 and cam.has_lens
        back = pickle.loads(pickle.dumps(cam))
        assert back == cam and back.model == cam.model
        assert pickle.loads(pickle.dumps(intrinsics)) == intrinsics
        assert f"model='{intrinsics.model}'" in repr(intrinsics)
        assert f"model={intrinsics.model}" in repr(cam)
    # A lens beyond the standard one pickles as format 4: format 2's values,
    # then k4, k5, k6 and the model's name; a damaged name is named.
    cam = groundcam.Camera.from_pose(FISHEYE, height=4.0, depression=0.9, bearing=0.3)
    factory, (state,) = cam.__reduce__()
    assert state[0] == 4 and len(state) == 23 and state[22] == "fisheye"
    assert factory(state) == cam
    with pytest.raises(ValueError, match=r"item 22 \(model\) = 'kannala' is not a lens model"):
        factory(state[:22] + ("kannala",))
    with pytest.raises(ValueError, match="unknown pickled state"):
        factory(state[:21])
    # The same values but another model: another camera.
    standard = groundcam.Intrinsics(FISHEYE.u0, FISHEYE.v0, FISHEYE.f, FISHEYE.dx, FISHEYE.dy,
                                    1280, 960, k1=0.03, k2=-0.008, k3=0.001)
    assert standard != FISHEYE
    with pytest.raises(ValueError, match="model = 'kannala' is not a lens model"):
        groundcam.Intrinsics(640, 480, 400, 1, 1, model="kannala")
    with pytest.raises(ValueError, match="p1 = 0.001: the fisheye lens model has only"):
        groundcam.Camera.from_pose(
            groundcam.Intrinsics(640, 480, 400, 1, 1, p1=0.001, model="fisheye"),
            height=2.0, depression=0.5, bearing=0.1)


@pytest.mark.parametrize("file,format,camera,model", [
    ("ros_plumb_bob.yaml", "ros", None, "standard"),
    ("ros_rational_polynomial.yaml", "ros", None, "rational"),
    ("ros_equidistant.yaml", "ros", None, "fisheye"),
    ("kalibr_camchain.yaml", "kalibr", "cam1", "fisheye"),
    ("colmap_cameras.txt", "colmap", "6", "rational"),
    ("opencv_rational.json", "opencv", None, "rational"),
])
def test_read_intrinsics_of_each_format(file, format, camera, model):
    path = DATA / file
    assert groundcam.detect_format(path) == format
    got = groundcam.read_intrinsics(path, camera=camera)
    assert got == groundcam.read_intrinsics(str(path), format=format, camera=camera)
    assert got.model == model
    # Written for OpenCV, read back by OpenCV and by the reader.
    text = groundcam.opencv_text(got)
    fs = cv2.FileStorage(text, cv2.FILE_STORAGE_READ | cv2.FILE_STORAGE_MEMORY)
    K = fs.getNode("camera_matrix").mat()
    assert K[0, 0] == got.f / got.dx and K[1, 2] == got.height - got.v0
    assert fs.getNode("distortion_model").string() == model
    assert fs.getNode("distortion_coefficients").mat().ravel()[0] == got.k1


def test_readers_refuse_with_the_file_named(tmp_path):
    with pytest.raises(ValueError, match="'fov' is not read"):
        groundcam.read_intrinsics(DATA / "ros_unknown_model.yaml")
    with pytest.raises(ValueError, match="holds the cameras 1, 2, 3, 4, 5, 6, 7, 8: choose one"):
        groundcam.read_intrinsics(DATA / "colmap_cameras.txt")
    with pytest.raises(FileNotFoundError, match="no such file"):
        groundcam.read_intrinsics(tmp_path / "none.yaml", format="ros")
    bad = tmp_path / "wide.yml"
    bad.write_text("image_width: 99999999999\n")
    with pytest.raises(ValueError, match=r"wide.yml': image_width = '99999999999' is outside"):
        groundcam.read_intrinsics(bad, format="opencv")
    with pytest.raises(ValueError, match="format = 'matlab'"):
        groundcam.read_intrinsics(bad, format="matlab")
    # The fisheye of cv::fisheye::calibrate names no model: the caller does.
    fisheye = groundcam.read_intrinsics(DATA / "opencv_fisheye.xml", model="fisheye")
    assert fisheye.model == "fisheye" and fisheye.k4 == -0.0001
    # Without it the file is refused, never read as the standard lens.
    with pytest.raises(ValueError, match="column of 4 values .* pass model=fisheye"):
        groundcam.read_intrinsics(DATA / "opencv_fisheye.xml")
    ros = groundcam.ros_text(fisheye, "front")
    out = tmp_path / "front.yaml"
    out.write_text(ros)
    assert groundcam.read_intrinsics(out) == fisheye


@pytest.mark.parametrize("intrinsics", [FISHEYE, RATIONAL], ids=["fisheye", "rational"])
def test_opencv_exchange_keeps_the_model(intrinsics):
    cam = groundcam.Camera.from_pose(intrinsics, height=4.0, depression=0.9, bearing=0.3)
    K, dist, rvec, tvec = groundcam.to_opencv(cam)
    assert dist.shape == ((4,) if intrinsics.model == "fisheye" else (8,))
    P = np.array([[2.0, 0.5, 0.0], [3.0, -1.0, 0.0]])
    if intrinsics.model == "fisheye":
        img, _ = cv2.fisheye.projectPoints(P[None], rvec, tvec, K, dist)
    else:
        img, _ = cv2.projectPoints(P, rvec, tvec, K, dist)
    u, v = cam.pixels(P[:, 0], P[:, 1])
    np.testing.assert_allclose(u, img.reshape(-1, 2)[:, 0], rtol=0, atol=1e-9)
    np.testing.assert_allclose(v, 960 - img.reshape(-1, 2)[:, 1], rtol=0, atol=1e-9)
    back = groundcam.from_opencv(K, dist, rvec, tvec, 1280, 960, model=intrinsics.model)
    assert back.model == intrinsics.model and back.k4 == intrinsics.k4
    np.testing.assert_allclose(back.pixels(P[:, 0], P[:, 1]), (u, v), rtol=0, atol=1e-9)
