"""Camera, Intrinsics and Pose as Python values: read-only properties, a
repr with the pose in degrees, equality, pickling and multiprocessing, the
type stubs and the version."""

import ast
import copy
import math
import multiprocessing
import pickle
import re
from pathlib import Path

import numpy as np
import pytest

import groundcam
import workers
from conftest import CAMERA_TABLE, SOURCE_DIR, assert_same_bits, camera_case, random_pixels


def test_properties_are_the_values_given():
    i = groundcam.Intrinsics(612.5, 455.0, 5.5, 0.0022, 0.0031, width=1600, height=1200)
    cam = groundcam.Camera.from_pose(i, height=4.2, depression=0.4, bearing=-2.75, x0=10.0, y0=-5.0)
    assert (cam.u0, cam.v0, cam.f, cam.dx, cam.dy, cam.width, cam.height) == (612.5, 455.0, 5.5, 0.0022, 0.0031, 1600, 1200)
    assert (cam.H, cam.depression, cam.bearing, cam.x0, cam.y0) == (4.2, 0.4, -2.75, 10.0, -5.0)
    assert cam.intrinsics == i
    assert cam.pose == groundcam.Pose(4.2, 0.4, -2.75, 10.0, -5.0)
    for obj, name in [(cam, "H"), (cam, "width"), (i, "f"), (cam.pose, "bearing")]:
        with pytest.raises(AttributeError):
            setattr(obj, name, 1.0)


def test_from_pixels():
    i = groundcam.Intrinsics.from_pixels(1000.0, 800.0, 640.5, 360.25, 1280, 720)
    assert (i.u0, i.v0, i.f, i.dx, i.dy, i.width, i.height) == (640.5, 720 - 360.25, 1000.0, 1.0, 1.25, 1280, 720)


def test_model_camera_keywords():
    kw = dict(u0=640.0, v0=480.0, f=6.0, dx=0.003, dy=0.003, alpha=1.19, beta=1.048, H=600.0)
    cam = groundcam.Camera(**kw)
    assert cam == groundcam.Camera.from_file(SOURCE_DIR / "data" / "reference-camera.cfg")
    assert cam == groundcam.Camera.reference()
    assert (cam.width, cam.height, cam.x0, cam.y0) == (1280, 960, 0.0, 0.0)
    assert cam.alpha() == pytest.approx(1.19, abs=1e-15)


def test_repr_shows_the_pose_in_degrees():
    cam = groundcam.Camera.from_pose(groundcam.Intrinsics(640, 480, 6, 0.003, 0.003),
                                     height=7.5, depression=math.radians(30), bearing=math.radians(-120),
                                     x0=1.5, y0=-2)
    text = repr(cam)
    assert text.startswith("<groundcam.Camera H=7.5 depression=30° bearing=-120° x0=1.5 y0=-2 ")
    assert "u0=640 v0=480 f=6 dx=0.003 dy=0.003 width=1280 height=960>" in text
    assert repr(cam.pose) == "<groundcam.Pose height=7.5 depression=30° bearing=-120° x0=1.5 y0=-2>"
    i = groundcam.Intrinsics(640.25, 480, 6, 0.003, 0.0031, 800, 600)
    assert eval(repr(i), {"Intrinsics": groundcam.Intrinsics}) == i


def test_equality_and_hash():
    a = CAMERA_TABLE[0].make()
    b = CAMERA_TABLE[0].make()
    c = CAMERA_TABLE[1].make()
    assert a == b and hash(a) == hash(b) and a != c
    assert len({a, b, c}) == 2
    assert (a == "camera") is False


@pytest.mark.parametrize("case", CAMERA_TABLE, ids=repr)
def test_pickle_keeps_every_bit(case):
    cam = case.make()
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        back = pickle.loads(pickle.dumps(cam, protocol))
        assert type(back) is groundcam.Camera and back == cam
        x, y = random_pixels(cam, 1000)
        for got, exp in zip(back.ground_points(x, y), cam.ground_points(x, y)):
            assert_same_bits(got, exp)
    # And from_pose of its values is the same camera.
    assert groundcam.Camera.from_pose(cam.intrinsics, height=cam.H, depression=cam.depression,
                                      bearing=cam.bearing, x0=cam.x0, y0=cam.y0) == cam
    assert pickle.loads(pickle.dumps(cam.pose)) == cam.pose
    assert pickle.loads(pickle.dumps(cam.intrinsics)) == cam.intrinsics


def test_pickled_state_names_its_format():
    cam = CAMERA_TABLE[0].make()
    factory, (state,) = cam.__reduce__()
    assert state[0] == 2 and len(state) == 19
    assert factory(state) == cam
    for bad in [(3,) + state[1:], state[:18], (), ("2",) + state[1:], (1,) + state[1:],
                (2,) + state[1:13]]:
        with pytest.raises(ValueError, match="unknown pickled state"):
            factory(bad)


@pytest.mark.parametrize("item,value,says", [
    (6, 1280.0, "item 6 (width) = 1280.0 is not a whole number of pixels"),
    (7, 2**40, "item 7 (height) = 1099511627776 is out of range"),
    (1, None, "item 1 (u0) = None is not a number"),
    (3, "6", "item 3 (f) = '6' is not a number"),
    (9, 10**400, f"item 9 (depression) = {str(10**400)[:57]}... is out of the double range"),
    (0, 2**100, "unknown pickled state (format 1267650600228229401496703205376)"),
    (0, 2.0, "unknown pickled state (format 2.0)"),
])
def test_damaged_pickled_state_names_the_item(item, value, says):
    # A pickle from elsewhere, edited or damaged: the message says which
    # value is wrong, in the module's words.
    factory, (state,) = CAMERA_TABLE[0].make().__reduce__()
    bad = state[:item] + (value,) + state[item + 1:]
    with pytest.raises(ValueError) as raised:
        factory(bad)
    assert says in str(raised.value)
    assert "Unable to cast" not in str(raised.value)


def test_format_1_pickles_still_load():
    # What a Camera pickled before the lens came wrote: a call of
    # groundcam._camera_from_state on format 1, the intrinsics and the pose.
    ref = groundcam.Camera.reference()
    p = ref.pose
    state = (1, 640.0, 480.0, 6.0, 0.003, 0.003, 1280, 960, p.height, p.depression, p.bearing, 0.0, 0.0)

    class Format1:
        def __reduce__(self):
            return groundcam._camera_from_state, (state,)

    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        cam = pickle.loads(pickle.dumps(Format1(), protocol))
        assert type(cam) is groundcam.Camera and cam == ref and not cam.has_lens
    x, y = random_pixels(cam, 1000)
    for got, exp in zip(cam.ground_points(x, y), ref.ground_points(x, y)):
        assert_same_bits(got, exp)


def test_lens_values_are_kept():
    i = groundcam.Intrinsics(640, 480, 6, 0.003, 0.003, roll=0.25, k1=-0.3, k2=0.1, p1=0.001,
                             p2=-0.002, k3=-0.01)
    assert (i.roll, i.k1, i.k2, i.p1, i.p2, i.k3) == (0.25, -0.3, 0.1, 0.001, -0.002, -0.01)
    assert eval(repr(i), {"Intrinsics": groundcam.Intrinsics}) == i
    assert groundcam.Intrinsics(640, 480, 6, 0.003, 0.003).roll == 0.0
    level = groundcam.Intrinsics(640, 480, 6, 0.003, 0.003, k1=-0.3, k2=0.1, p1=0.001, p2=-0.002, k3=-0.01)
    assert i != level and hash(i) != hash(level)
    assert pickle.loads(pickle.dumps(i)) == i
    cam = groundcam.Camera.from_pose(i, height=5, depression=0.5, bearing=0.3)
    assert (cam.roll, cam.k1, cam.k2, cam.p1, cam.p2, cam.k3) == (0.25, -0.3, 0.1, 0.001, -0.002, -0.01)
    assert cam.has_lens and cam.intrinsics == i
    assert repr(cam).endswith(" roll=14.3239448783° k1=-0.3 k2=0.1 p1=0.001 p2=-0.002 k3=-0.01>")
    assert cam != groundcam.Camera.from_pose(level, height=5, depression=0.5, bearing=0.3)
    with pytest.raises(AttributeError):
        i.k1 = 0.0
    with pytest.raises(ValueError, match="k2"):
        groundcam.Camera.from_pose(groundcam.Intrinsics(640, 480, 6, 0.003, 0.003, k2=math.inf),
                                   height=5, depression=0.5, bearing=0.3)
    # The Model camera takes them too, with the tilt angles' pose.
    kw = dict(u0=640.0, v0=480.0, f=6.0, dx=0.003, dy=0.003, alpha=1.19, beta=1.048, H=600.0)
    model = groundcam.Camera(**kw, roll=0.25, k1=-0.3)
    assert model.pose == groundcam.Camera(**kw).pose and (model.roll, model.k1) == (0.25, -0.3)


def test_horizon_y_of_columns():
    cam = camera_case("lens-barrel-roll").make()
    row = cam.horizon_y()
    assert isinstance(row, float) and cam.horizon_y(None) == row
    x = np.array([[0.0, 320.0], [640.0, 1280.0]])
    rows = cam.horizon_y(x)
    assert rows.shape == (2, 2) and rows.dtype == np.float64
    assert isinstance(cam.horizon_y(640.0), float) and cam.horizon_y(640) == rows[1, 0]
    # The roll tilts it: just below it the ground, just above the sky.
    assert rows[0, 0] != rows[1, 1]
    assert cam.sees_ground(x, rows - 1e-3).all() and not cam.sees_ground(x, rows + 1e-3).any()
    # A level camera without lens: the row for every column.
    plain = CAMERA_TABLE[0].make()
    assert (plain.horizon_y([0, 100, 1e6]) == plain.horizon_y()).all()
    # Where the horizon has no row: NaN, never an exception.
    assert math.isnan(cam.horizon_y(math.nan)) and np.isnan(cam.horizon_y([math.nan, 0.0]))[0]


def test_copies():
    cam = CAMERA_TABLE[7].make()
    assert copy.copy(cam) == cam and copy.deepcopy(cam) == cam
    assert copy.deepcopy(cam.pose) == cam.pose and copy.copy(cam.intrinsics) == cam.intrinsics


@pytest.mark.parametrize("method", ["spawn", "fork"])
def test_multiprocessing(method):
    cams = [c.make() for c in CAMERA_TABLE[:4]]
    chunks = []
    for cam in cams:
        x, y = random_pixels(cam, 5000)
        chunks.append((cam, x, y))
    with multiprocessing.get_context(method).Pool(2) as pool:
        results = pool.starmap(workers.ground_points, chunks)
        described = pool.map(workers.describe, cams)
    for (cam, x, y), got in zip(chunks, results):
        for g, e in zip(got, cam.ground_points(x, y)):
            assert_same_bits(g, e)
    for cam, (point, pose, intrinsics) in zip(cams, described):
        assert point == cam.ground_points(640.0, 100.0)
        assert pose == cam.pose and intrinsics == cam.intrinsics


def public_names(obj):
    return {n for n in dir(obj) if not n.startswith("_")}


def stub_names(path):
    """The top-level names a stub declares (classes, functions, annotated
    constants), and per class its members."""
    tree = ast.parse(Path(path).read_text())
    top, classes = set(), {}
    for node in tree.body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            top.add(node.name)
        if isinstance(node, ast.AnnAssign):
            top.add(node.target.id)
        if isinstance(node, ast.ClassDef):
            classes[node.name] = {n.name for n in node.body if isinstance(n, ast.FunctionDef)}
    return top, classes


def test_stubs_declare_the_whole_api():
    package = Path(groundcam.__file__).parent
    assert (package / "py.typed").exists()
    top, classes = stub_names(package / "__init__.pyi")
    assert set(groundcam.__all__) - {"lines", "__version__"} <= top
    for name in ("Camera", "Intrinsics", "Pose", "FitResult"):
        assert public_names(getattr(groundcam, name)) <= classes[name], name
    line_top, _ = stub_names(package / "lines.pyi")
    assert set(groundcam.lines.__all__) <= line_top


def test_docstrings_say_the_units():
    assert "site frame" in groundcam.Camera.ground_points.__doc__
    assert "radians" in groundcam.Camera.from_pose.__doc__
    assert "pixels" in groundcam.Camera.horizon_y.__doc__


def test_docstrings_say_what_the_camera_now_does():
    # The whole depression range, NaN where there is no answer, and no word
    # of the first version's mirrored points anywhere in the module's help.
    cam = groundcam.Camera
    assert "[-pi/2, pi/2]" in cam.from_pose.__doc__ and "[-pi/2, pi/2]" in groundcam.Pose.__doc__
    for name in ("ground_point", "pixel", "ground_points", "pixels", "height_of"):
        assert "NaN" in getattr(cam, name).__doc__ or "nan" in getattr(cam, name).__doc__, name
    assert "OverflowError" in cam.ground_point_checked.__doc__ and "ValueError" in cam.pixel_checked.__doc__
    assert "cv2.remap(photo, map_x, map_y, cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT)" in \
        cam.top_view_maps.__doc__
    assert "TOP_VIEW_UNSEEN" in cam.top_view_maps.__doc__
    text = "\n".join(filter(None, [groundcam.__doc__, groundcam._core.__doc__] +
                             [getattr(getattr(groundcam, n), "__doc__", None) for n in dir(groundcam)] +
                             [getattr(cam, n).__doc__ for n in dir(cam) if not n.startswith("__")]))
    assert "mirror" not in text.lower()
    assert "ZeroDivisionError" not in text


def test_version_is_the_project_version():
    cmake = (SOURCE_DIR / "CMakeLists.txt").read_text()
    assert groundcam.__version__ == re.search(r"project\(groundcam VERSION ([0-9.]+)", cmake).group(1)


@pytest.mark.parametrize("lens, coefficients", [
    ("fisheye", dict(k1=0.03, k2=-0.008, k3=0.001, k4=-0.0001)),
    ("rational", dict(k1=1.8, k2=0.9, p1=0.001, p2=-0.0008, k3=0.05, k4=2.1, k5=1.4, k6=0.2)),
], ids=["fisheye", "rational"])
def test_keyword_camera_is_the_calibration_file(tmp_path, lens, coefficients):
    """Camera(...) takes the lens by the calibration file's own keys: the
    camera made by keyword is the one the file with those keys loads."""
    values = dict(u0=641.25, v0=481.125, f=360.0, dx=1.0, dy=0.993103448275862,
                  alpha=1.1, beta=0.7, H=600.0, width=1280, height=960, x0=12.5, y0=-3.0,
                  **coefficients)
    path = tmp_path / "lens.cfg"
    path.write_text("".join(f"{k} = {v!r}\n" for k, v in values.items()) + f"lens = {lens}\n")
    made = groundcam.Camera(**values, lens=lens)
    loaded = groundcam.Camera.from_file(path)
    assert made == loaded
    assert made.model == lens and made.k4 == coefficients["k4"]
    x, y = made.pixel(900.0, -200.0)
    assert (x, y) == loaded.pixel(900.0, -200.0) and not math.isnan(x)
    with pytest.raises(ValueError, match="lens = 'kannala' is not a lens model"):
        groundcam.Camera(**values, lens="kannala")
