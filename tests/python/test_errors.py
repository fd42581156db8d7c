"""Every C++ failure reaches Python as the Python type that says the same
thing, with the C++ message word for word (taken from the C++ side for the
same call), and never ends the interpreter."""

import math
import os

import numpy as np
import pytest

import groundcam
from groundcam import lines
from conftest import CAMERAS, REFERENCE_CFG, CppError, cpp, hexes, horizon_pixel

REF = f"file:{REFERENCE_CFG}"
SQUARE = groundcam.Intrinsics(640, 480, 6, 0.003, 0.003)


def ref():
    return groundcam.Camera.from_file(REFERENCE_CFG)


def model_recipe(**v):
    order = ["u0", "v0", "f", "dx", "dy", "alpha", "beta", "H", "width", "height", "x0", "y0"]
    full = {"width": 1280, "height": 960, "x0": 0.0, "y0": 0.0, **v}
    return "model:" + hexes(*(full[k] for k in order))


def pose_recipe(i, height, depression, bearing, x0=0.0, y0=0.0):
    return "pose:" + hexes(i.u0, i.v0, i.f, i.dx, i.dy, i.width, i.height, height, depression, bearing, x0, y0)


GOOD = dict(u0=640.0, v0=480.0, f=6.0, dx=0.003, dy=0.003, alpha=1.19, beta=1.048, H=600.0)

# Cameras whose failures need them: the barrel lens looking along bearing 0,
# which folds over some 60 degrees off its axis, and a focal length of 1e307
# pixels, whose pixels leave the double range a few units off the axis.
BARREL_LEVEL = groundcam.Intrinsics(641.2890625, 960 - 478.6640625, 812.4375, 1.0, 812.4375 / 810.8125,
                                    1280, 960, k1=-0.2871, k2=0.0932, p1=0.00071, p2=-0.00042, k3=-0.0128)
LONG = groundcam.Intrinsics(640, 480, 1, 1e-307, 1e-307)


def lens_recipe(i, height, depression, bearing):
    return pose_recipe(i, height, depression, bearing) + "," + hexes(i.roll, i.k1, i.k2, i.p1, i.p2, i.k3)


def barrel():
    return groundcam.Camera.from_pose(BARREL_LEVEL, height=4.5, depression=0.5, bearing=0.0)


BARREL_RECIPE = lens_recipe(BARREL_LEVEL, 4.5, 0.5, 0.0)
HORIZON_ROW = horizon_pixel(groundcam.Camera.from_file(REFERENCE_CFG), 640.0)

# (name, the Python call, the Python type, the C++ type, the same call in C++)
CASES = [
    ("pixel on the horizon row, checked", lambda: ref().ground_point_checked(640, HORIZON_ROW),
     ValueError, "domain_error", lambda: cpp(REF, "ground_point_checked", 640, HORIZON_ROW)),
    ("pixel above the horizon, checked", lambda: ref().ground_point_checked(640, 2000),
     ValueError, "domain_error", lambda: cpp(REF, "ground_point_checked", 640, 2000)),
    ("pixel that is not finite, checked", lambda: ref().ground_point_checked(math.inf, 100),
     ValueError, "domain_error", lambda: cpp(REF, "ground_point_checked", math.inf, 100)),
    ("pixel whose distortion cannot be undone, checked", lambda: barrel().ground_point_checked(1e4, 1e4),
     ValueError, "domain_error", lambda: cpp(BARREL_RECIPE, "ground_point_checked", 1e4, 1e4)),
    ("ground point beyond the double range, checked", lambda: ref().ground_point_checked(1e308, 1600),
     OverflowError, "overflow_error", lambda: cpp(REF, "ground_point_checked", 1e308, 1600)),
    ("overflowing residual", lambda: ref().residual_x(800, 100, 1e300),
     OverflowError, "overflow_error", lambda: cpp(REF, "residual_x", 800, 100, 1e300)),
    ("point behind the camera, checked", lambda: ref().pixel_checked(-1000, 0),
     ValueError, "domain_error", lambda: cpp(REF, "pixel_checked", -1000, 0)),
    ("point that is not finite, checked", lambda: ref().pixel_checked(math.nan, 0),
     ValueError, "domain_error", lambda: cpp(REF, "pixel_checked", math.nan, 0)),
    ("point imaged where the lens folds over, checked", lambda: barrel().pixel_checked(1, -7),
     ValueError, "domain_error", lambda: cpp(BARREL_RECIPE, "pixel_checked", 1, -7)),
    ("pixel beyond the double range, checked",
     lambda: groundcam.Camera.from_pose(LONG, height=2, depression=0.5, bearing=0).pixel_checked(0, -100),
     OverflowError, "overflow_error", lambda: cpp(pose_recipe(LONG, 2, 0.5, 0), "pixel_checked", 0, -100)),
    ("tilt angles of a bearing they cannot express",
     lambda: groundcam.Camera.from_pose(SQUARE, height=2, depression=0.3, bearing=2.5).alpha(),
     ValueError, "domain_error", lambda: cpp(pose_recipe(SQUARE, 2, 0.3, 2.5), "alpha")),
    ("zero focal length", lambda: groundcam.Camera(**{**GOOD, "f": 0.0}),
     ValueError, "invalid_argument", lambda: cpp(model_recipe(**{**GOOD, "f": 0.0}), "horizon_y")),
    ("infinite height", lambda: groundcam.Camera(**{**GOOD, "H": math.inf}),
     ValueError, "invalid_argument", lambda: cpp(model_recipe(**{**GOOD, "H": math.inf}), "horizon_y")),
    ("negative height", lambda: groundcam.Camera.from_pose(SQUARE, height=-4.5, depression=0.5, bearing=0.5),
     ValueError, "invalid_argument", lambda: cpp(pose_recipe(SQUARE, -4.5, 0.5, 0.5), "horizon_y")),
    ("zero tilt angle", lambda: groundcam.Camera(**{**GOOD, "alpha": 0.0}),
     ValueError, "invalid_argument", lambda: cpp(model_recipe(**{**GOOD, "alpha": 0.0}), "horizon_y")),
    ("zero frame width", lambda: groundcam.Camera(**GOOD, width=0),
     ValueError, "invalid_argument", lambda: cpp(model_recipe(**GOOD, width=0), "horizon_y")),
    ("depression beyond a quarter turn", lambda: groundcam.Camera.from_pose(SQUARE, height=2, depression=2, bearing=0.5),
     ValueError, "invalid_argument", lambda: cpp(pose_recipe(SQUARE, 2, 2, 0.5), "horizon_y")),
    ("depression beyond straight up", lambda: groundcam.Camera.from_pose(SQUARE, height=2, depression=-1.6, bearing=0.5),
     ValueError, "invalid_argument", lambda: cpp(pose_recipe(SQUARE, 2, -1.6, 0.5), "horizon_y")),
    ("tilt angles of a straight-down camera",
     lambda: groundcam.Camera.from_pose(SQUARE, height=2, depression=math.pi / 2, bearing=0.5).beta(),
     ValueError, "domain_error", lambda: cpp(pose_recipe(SQUARE, 2, math.pi / 2, 0.5), "alpha")),
    ("bearing of -pi", lambda: groundcam.Camera.from_pose(SQUARE, height=2, depression=0.5, bearing=-math.pi),
     ValueError, "invalid_argument", lambda: cpp(pose_recipe(SQUARE, 2, 0.5, -math.pi), "horizon_y")),
    ("search with one sample", lambda: ref().search_x(922, samples=1),
     ValueError, "invalid_argument", lambda: cpp(REF, "search_x", 922, 1, 0.001)),
    ("search with a NaN tolerance", lambda: ref().search_y(0, tolerance=math.nan),
     ValueError, "invalid_argument", lambda: cpp(REF, "search_y", 0, 1000, math.nan)),
]

# Calibration files: what the C++ reader says about each.
FILES = [
    ("file with a zero focal length", CAMERAS / "zero-focal.cfg", ValueError),
    ("file with a zero height", CAMERAS / "zero-height.cfg", ValueError),
    ("file with a zero tilt angle", CAMERAS / "search-zero-alpha.cfg", ValueError),
    ("missing file", CAMERAS / "no-such-camera.cfg", FileNotFoundError),
    ("directory", CAMERAS, IsADirectoryError),
    ("file as a folder", REFERENCE_CFG / "camera.cfg", NotADirectoryError),
]

MALFORMED = {
    "missing names": "u0 = 640\n",
    "junk": "u0 = 640\nv0 = 480\ndx = 0.003\ndy = 0.003\nf = 6\nH = 1.5.\nalpha = 1\nbeta = 1\n",
    "both poses": "u0 = 640\nv0 = 480\ndx = 0.003\ndy = 0.003\nf = 6\nH = 600\nalpha = 1\nbeta = 1\n"
                  "depression = 30\nbearing = 10\n",
    "zero width": "u0 = 640\nv0 = 480\ndx = 0.003\ndy = 0.003\nf = 6\nH = 600\nalpha = 1\nbeta = 1\nwidth = 0\n",
    "not text": "\x00\x01\x02",
}

LINE_CASES = [
    ("empty", lambda: lines.linear_regression([], []), ValueError, "invalid_argument",
     lambda: cpp("", "linear_regression", [0])),
    ("single point", lambda: lines.linear_regression([1.5], [2.0]), ValueError, "invalid_argument",
     lambda: cpp("", "linear_regression", [1, 1.5, 2.0])),
    ("different lengths", lambda: lines.linear_regression([1, 2, 3], [1, 2]), ValueError, "invalid_argument",
     lambda: cpp("", "linear_regression", [3, 1, 2, 3, 1, 2])),
    ("one x", lambda: lines.linear_regression([2, 2, 2], [1, 2, 3]), ValueError, "invalid_argument",
     lambda: cpp("", "linear_regression", [3, 2, 2, 2, 1, 2, 3])),
    ("spread of x underflows", lambda: lines.linear_regression([0, 1e-170], [0, 1]), ZeroDivisionError,
     "domain_error", lambda: cpp("", "linear_regression", [2, 0, 1e-170, 0, 1])),
    ("square overflows", lambda: lines.linear_regression([0, 1e200], [0, 1]), OverflowError,
     "overflow_error", lambda: cpp("", "linear_regression", [2, 0, 1e200, 0, 1])),
    ("short line", lambda: lines.find_intersection([1, 2], [1, 1, 1]), ValueError, "invalid_argument",
     lambda: cpp("", "find_intersection", [2, 1, 2, 1, 1, 1])),
    ("long second line", lambda: lines.find_intersection([1, 2, 3], [1, 1, 1, 1]), ValueError,
     "invalid_argument", lambda: cpp("", "find_intersection", [3, 1, 2, 3, 1, 1, 1, 1])),
]


def check(call, py_type, cpp_type, cpp_call):
    with pytest.raises(CppError) as thrown:
        cpp_call()
    assert thrown.value.kind == cpp_type
    with pytest.raises(py_type) as raised:
        call()
    assert type(raised.value) is py_type
    assert str(raised.value) == thrown.value.message


@pytest.mark.parametrize("name,call,py_type,cpp_type,cpp_call", CASES, ids=[c[0] for c in CASES])
def test_camera_errors(name, call, py_type, cpp_type, cpp_call):
    check(call, py_type, cpp_type, cpp_call)


@pytest.mark.parametrize("name,call,py_type,cpp_type,cpp_call", LINE_CASES, ids=[c[0] for c in LINE_CASES])
def test_line_errors(name, call, py_type, cpp_type, cpp_call):
    check(call, py_type, cpp_type, cpp_call)


@pytest.mark.parametrize("name,path,py_type", FILES, ids=[f[0] for f in FILES])
def test_calibration_files(name, path, py_type):
    with pytest.raises(CppError) as thrown:
        cpp(f"file:{path}", "horizon_y")
    with pytest.raises(py_type) as raised:
        groundcam.Camera.from_file(path)
    assert type(raised.value) is py_type
    assert str(raised.value) == thrown.value.message
    # The file system's failures are OSErrors, the content's ValueErrors.
    assert isinstance(raised.value, OSError) != (py_type is ValueError)


@pytest.mark.parametrize("name", sorted(MALFORMED))
def test_malformed_files(tmp_path, name):
    path = tmp_path / "camera.cfg"
    path.write_bytes(MALFORMED[name].encode("latin-1"))
    with pytest.raises(CppError) as thrown:
        cpp(f"file:{path}", "horizon_y")
    assert thrown.value.kind in ("runtime_error", "invalid_argument")
    for given in (str(path), path, os.fsencode(path)):
        with pytest.raises(ValueError) as raised:
            groundcam.Camera.from_file(given)
        assert str(raised.value) == thrown.value.message


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads every file")
def test_unreadable_file(tmp_path):
    path = tmp_path / "camera.cfg"
    path.write_text("u0 = 1\n")
    path.chmod(0)
    with pytest.raises(PermissionError, match="cannot open the file"):
        groundcam.Camera.from_file(path)


def test_a_file_name_that_reads_like_a_message(tmp_path):
    # Only the reader's own words about the file decide the type, not text
    # that the file's name happens to hold.
    folder = tmp_path / "x': cannot open the file ("
    folder.mkdir()
    path = folder / "camera.cfg"
    path.write_text("u0 = 640\n")
    with pytest.raises(ValueError) as raised:
        groundcam.Camera.from_file(path)
    assert type(raised.value) is ValueError


def test_python_side_mistakes():
    cam = ref()
    with pytest.raises(TypeError):
        groundcam.Camera(640.0, 480.0, 6.0, 0.003, 0.003, 1.19, 1.048, 600.0)  # keywords only
    with pytest.raises(TypeError):
        groundcam.Camera.from_pose(SQUARE, 2.0, 0.5, 0.5)  # keywords only
    with pytest.raises(ValueError, match="width = 4294967296"):
        groundcam.Camera(**GOOD, width=2**32)
    with pytest.raises(ValueError, match="one-dimensional"):
        lines.linear_regression([[1, 2]], [[1, 2]])
    with pytest.raises(AttributeError):
        cam.depression = 0.5


def test_no_exception_ends_the_interpreter():
    # Many elements without an answer, on many threads, in one batch: each
    # is NaN, its neighbours keep theirs.
    cam = ref()
    n = 200_000
    x = np.full(n, np.inf)
    x[::2] = 640
    y = np.where(np.arange(n) % 3 == 0, 5000.0, 100.0)
    for Xw, Yw in [cam.ground_points(x, y, threads=8), cam.ground_points(x, y, threads=8, out=(x.copy(), y.copy()))]:
        assert np.isnan(Xw[1::2]).all() and np.isnan(Xw[::6]).all() and np.isnan(Yw[::6]).all()
        assert not np.isnan(Xw[2::6]).any()
    h = cam.height_of(x, y, x, y + 200, threads=8)
    assert np.isnan(h[1::2]).all() and np.isnan(h[::6]).all() and not np.isnan(h[2::6]).any()


# Ways to make a camera with a given height, each with the same camera made
# in C++ for its message.
def _file_with_height(tmp_path, H):
    path = tmp_path / "camera.cfg"
    path.write_text(f"u0 = 640\nv0 = 480\ndx = 0.003\ndy = 0.003\nf = 6\nH = {H!r}\nalpha = 1.19\nbeta = 1.048\n")
    return path


BELOW_THE_GROUND = {
    "from_pose": (lambda tmp, H: groundcam.Camera.from_pose(SQUARE, height=H, depression=0.5, bearing=0.5),
                  lambda tmp, H: pose_recipe(SQUARE, H, 0.5, 0.5)),
    "model": (lambda tmp, H: groundcam.Camera(**{**GOOD, "H": H}),
              lambda tmp, H: model_recipe(**{**GOOD, "H": H})),
    "model with a lens": (lambda tmp, H: groundcam.Camera(**{**GOOD, "H": H}, k1=-0.2),
                          lambda tmp, H: model_recipe(**{**GOOD, "H": H}) + "," + hexes(0, -0.2, 0, 0, 0, 0)),
    "file": (lambda tmp, H: groundcam.Camera.from_file(_file_with_height(tmp, H)),
             lambda tmp, H: f"file:{_file_with_height(tmp, H)}"),
}


@pytest.mark.parametrize("H", [-600.0, -4.5, -1e-300, 0.0, -0.0])
@pytest.mark.parametrize("made", sorted(BELOW_THE_GROUND))
def test_a_camera_below_the_ground_is_refused(tmp_path, made, H):
    # Whatever makes it, a camera that does not stand above the ground is
    # refused with the camera's own message, which says so.
    python_call, recipe = BELOW_THE_GROUND[made]
    with pytest.raises(CppError) as thrown:
        cpp(recipe(tmp_path, H), "horizon_y")
    assert thrown.value.kind == "invalid_argument"
    with pytest.raises(ValueError) as raised:
        python_call(tmp_path, H)
    assert type(raised.value) is ValueError
    assert str(raised.value) == thrown.value.message
    assert "the camera must stand above the ground" in str(raised.value)


def test_a_path_with_a_null_byte_is_refused_as_open_refuses_it(tmp_path):
    # The system would read the name only up to the null byte: "ok".
    (tmp_path / "ok").write_text(REFERENCE_CFG.read_text())
    for given in (str(tmp_path / "ok") + "\0.cfg", os.fsencode(tmp_path / "ok") + b"\0.cfg"):
        with pytest.raises(ValueError) as by_open:
            open(given)
        with pytest.raises(ValueError) as raised:
            groundcam.Camera.from_file(given)
        assert type(raised.value) is ValueError
        assert str(raised.value) == str(by_open.value) == "embedded null byte"


def test_a_file_name_that_is_not_utf8_is_shown_in_the_message(tmp_path):
    path = os.fsencode(tmp_path) + b"/\xff\xfe.cfg"
    with pytest.raises(FileNotFoundError) as raised:
        groundcam.Camera.from_file(path)
    assert "\\xff\\xfe.cfg': cannot open the file (" in str(raised.value)
    path.decode("utf-8", "backslashreplace")  # the message shows it so
    (tmp_path / os.fsdecode(b"\xff\xfe.cfg")).write_text("u0 = 640\n")
    with pytest.raises(ValueError, match=r"\\xff\\xfe\.cfg"):
        groundcam.Camera.from_file(path)
