"""What the Python tests share: the C++ side of the comparisons, the table of
cameras, and a byte-for-byte comparison of float64 arrays."""

import math
import os
import subprocess
import tempfile
from pathlib import Path

import numpy as np
import pytest

import groundcam

SOURCE_DIR = Path(os.environ.get("GROUNDCAM_SOURCE_DIR", Path(__file__).resolve().parents[2]))
CAMERAS = SOURCE_DIR / "tests" / "cameras"
REFERENCE_CFG = SOURCE_DIR / "data" / "reference-camera.cfg"


class CppError(Exception):
    """An exception that the C++ side threw: its type name and message."""

    def __init__(self, kind, message):
        super().__init__(f"{kind}: {message}")
        self.kind = kind
        self.message = message


def cpp(camera, op, *columns):
    """Runs `op` of the C++ libraries on the doubles of `columns` (flattened in
    C order, one after the other) for the camera recipe `camera`; returns the
    doubles it wrote, or raises CppError with what it threw."""
    program = os.environ.get("GROUNDCAM_PYTHON_REFERENCE")
    if not program:
        pytest.skip("GROUNDCAM_PYTHON_REFERENCE names no C++ reference program (run the tests through ctest)")
    data = np.concatenate([np.ravel(np.asarray(c, dtype=np.float64)) for c in columns]) if columns else np.empty(0)
    with tempfile.TemporaryDirectory() as tmp:
        inp, out = Path(tmp, "in"), Path(tmp, "out")
        inp.write_bytes(data.tobytes())
        subprocess.run([program, camera, op, str(inp), str(out)], check=True)
        raw = out.read_bytes()
    if raw.startswith(b"ERROR "):
        kind, _, message = raw[len(b"ERROR "):].decode().partition("\n")
        raise CppError(kind, message)
    return np.frombuffer(raw, dtype=np.float64)


def hexes(*values):
    return ",".join(float(v).hex() for v in values)


class CameraCase:
    """One camera, made the same way on both sides."""

    def __init__(self, name, make, recipe):
        self.name, self.make, self.recipe = name, make, recipe

    def __repr__(self):
        return self.name


def from_file(name, path):
    return CameraCase(name, lambda: groundcam.Camera.from_file(path), f"file:{path}")


LENS = ["roll", "k1", "k2", "p1", "p2", "k3"]


def from_model(name, **v):
    order = ["u0", "v0", "f", "dx", "dy", "alpha", "beta", "H", "width", "height", "x0", "y0"]
    if any(k in v for k in LENS):
        order += LENS
        v = {k: 0.0 for k in LENS} | v
    return CameraCase(name, lambda: groundcam.Camera(**v), "model:" + hexes(*(v[k] for k in order)))


def from_pose(name, intrinsics, **p):
    i = intrinsics
    p.setdefault("x0", 0.0)
    p.setdefault("y0", 0.0)
    lens = [getattr(i, k) for k in LENS]
    recipe = "pose:" + hexes(i.u0, i.v0, i.f, i.dx, i.dy, i.width, i.height,
                           p["height"], p["depression"], p["bearing"], p["x0"], p["y0"],
                           *(lens if any(lens) else []))
    return CameraCase(name, lambda: groundcam.Camera.from_pose(i, **p), recipe)


SQUARE = groundcam.Intrinsics(640, 480, 6, 0.003, 0.003)
HD = groundcam.Intrinsics.from_pixels(1000.0, 1010.5, 640.5, 360.25, 1280, 720)
# The bundled sample's wide-angle lens (strong barrel distortion, tangential
# terms), mounted with a roll.
BARREL = groundcam.Intrinsics(641.2890625, 960 - 478.6640625, 812.4375, 1.0, 812.4375 / 810.8125,
                              1280, 960, roll=0.2, k1=-0.2871, k2=0.0932, p1=0.00071, p2=-0.00042,
                              k3=-0.0128)

# The shipped cameras, a Model camera with a site position and another frame
# size, and poses that the tilt angles cannot express: bearings in all four
# quadrants and on the axes, steep and shallow depressions, a camera whose
# lower frame sees the ground behind the point below it, straight-down,
# level and upward-looking cameras.
CAMERA_TABLE = [
    from_file("reference", REFERENCE_CFG),
    from_file("metre", CAMERAS / "worked-example.cfg"),
    from_file("nonsquare", CAMERAS / "gradekit-nonsquare.cfg"),
    from_file("offset", CAMERAS / "projection-offset.cfg"),
    from_file("horizon-row", CAMERAS / "horizon-row.cfg"),
    from_model("model-site", u0=960.5, v0=540.25, f=3.6, dx=0.0014, dy=0.0015, alpha=0.9,
               beta=0.5, H=4.2, width=1920, height=1080, x0=12.5, y0=-3.25),
    from_pose("pose-q2-steep", SQUARE, height=7.5, depression=1.4, bearing=2.5),
    from_pose("pose-q3-site", HD, height=12.0, depression=0.6, bearing=-2.0, x0=-100.0, y0=250.0),
    from_pose("pose-q4-shallow", HD, height=3.0, depression=0.05, bearing=-0.7),
    from_pose("pose-bearing-0", SQUARE, height=2.0, depression=0.3, bearing=0.0),
    from_pose("pose-bearing-pi", SQUARE, height=2.0, depression=0.3, bearing=math.pi),
    from_pose("pose-past-nadir", HD, height=6.0, depression=1.45, bearing=0.4, x0=2.0, y0=-7.0),
    from_pose("pose-straight-down", HD, height=9.0, depression=math.pi / 2, bearing=-1.1),
    from_pose("pose-level", HD, height=1.6, depression=0.0, bearing=2.9),
    from_pose("pose-looking-up", SQUARE, height=3.0, depression=-0.1, bearing=-0.3),
    # Lenses: barrel distortion with roll, a pincushion with tangential
    # terms on a Model camera, a roll alone.
    from_pose("lens-barrel-roll", BARREL, height=4.5, depression=0.5, bearing=-2.2, x0=3.0, y0=-1.5),
    from_model("lens-model-pincushion", u0=640.0, v0=480.0, f=6.0, dx=0.003, dy=0.003, alpha=1.19,
               beta=1.048, H=600.0, width=1280, height=960, x0=0.0, y0=0.0, roll=-0.35, k1=0.08,
               k2=0.01, p1=-0.0009, p2=0.0012),
    from_pose("lens-roll-only", groundcam.Intrinsics(640, 480, 6, 0.003, 0.003, roll=0.5),
              height=7.0, depression=0.7, bearing=1.0),
    # The barrel lens looking down so steeply that the lower frame sees the
    # ground behind the point below it.
    from_pose("lens-barrel-past-nadir", BARREL, height=3.0, depression=1.35, bearing=0.8),
]


def camera_case(name):
    return next(c for c in CAMERA_TABLE if c.name == name)


@pytest.fixture(params=CAMERA_TABLE, ids=repr)
def case(request):
    return request.param


def horizon_pixel(camera, x):
    """The lowest row at column x that sees no ground, found from
    horizon_y(x) within a few units in the last place: on the horizon
    itself, where the line of sight runs level. The row just below it sees
    the ground."""
    y = camera.horizon_y(x)
    for _ in range(1000):
        below = np.nextafter(y, -math.inf)
        if camera.sees_ground(x, y):
            y = np.nextafter(y, math.inf)
        elif not camera.sees_ground(x, below):
            y = below
        else:
            return float(y)
    raise AssertionError(f"no horizon near row {camera.horizon_y()!r} at column {x!r}")


def random_pixels(camera, n, seed=7):
    """n pixels over and around the frame (some above the horizon), and the
    values at the edges: NaN, infinities, coordinates near the double range,
    the horizon row."""
    rng = np.random.default_rng(seed)
    x = rng.uniform(-0.25 * camera.width, 1.25 * camera.width, n)
    y = rng.uniform(-0.25 * camera.height, 1.25 * camera.height, n)
    edge = [math.nan, math.inf, -math.inf, 1e300, -1e300, 1e160, camera.u0, camera.v0, 0.0, -0.0]
    k = len(edge)
    x[:k], y[:k] = edge, edge[::-1]
    x[k:2 * k], y[k:2 * k] = camera.u0, edge
    x[2 * k:3 * k], y[2 * k:3 * k] = edge, camera.horizon_y()
    return x, y


def random_ground(camera, n, seed=11):
    """n ground points in front of, beside and behind the camera, the point
    below it, and the values that fail."""
    rng = np.random.default_rng(seed)
    reach = 50 * camera.H
    Xw = camera.x0 + rng.uniform(-reach, reach, n)
    Yw = camera.y0 + rng.uniform(-reach, reach, n)
    edge = [math.nan, math.inf, -math.inf, 1e300, -1e300, 1e160, 0.0, -0.0]
    k = len(edge)
    Xw[:k], Yw[:k] = edge, edge[::-1]
    Xw[k], Yw[k] = camera.x0, camera.y0
    return Xw, Yw


def assert_same_bits(actual, expected):
    """The float64 arrays hold the same bytes (NaN patterns included)."""
    actual = np.ascontiguousarray(actual, dtype=np.float64).ravel()
    expected = np.ascontiguousarray(expected, dtype=np.float64).ravel()
    assert actual.shape == expected.shape
    a, e = actual.view(np.uint64), expected.view(np.uint64)
    bad = np.flatnonzero(a != e)
    assert bad.size == 0, (
        f"{bad.size} of {a.size} differ, first at {bad[0]}: {actual[bad[0]]!r} != {expected[bad[0]]!r}"
    )
