"""Camera.top_view_maps: each output cell holds the rows-down pixel of its
centre as Camera.pixels gives it (map_y = height - y), TOP_VIEW_UNSEEN where
the ground is not seen, the C++ maps bit for bit on any thread count, and
the refusals of the C++ library with its messages."""

import math

import numpy as np
import pytest

import groundcam
from conftest import CppError, assert_same_bits, camera_case, cpp

UNSEEN = groundcam.TOP_VIEW_UNSEEN
FAR = groundcam.TOP_VIEW_FAR


def extents(cam):
    """Two views: the ground the frame shows (within 20 heights of the point
    below the camera), and 10 heights all around that point, behind the
    camera too; each widened by a fifth."""
    x, y = np.meshgrid(np.linspace(0, cam.width, 41), np.linspace(0, cam.height, 41))
    Xw, Yw = cam.ground_points(x, y)
    near = np.hypot(Xw - cam.x0, Yw - cam.y0) < 20 * cam.H
    for Xs, Ys in [(Xw[near], Yw[near]), (np.r_[Xw[near], cam.x0 - 10 * cam.H, cam.x0 + 10 * cam.H],
                                          np.r_[Yw[near], cam.y0 - 10 * cam.H, cam.y0 + 10 * cam.H])]:
        xmin, xmax, ymin, ymax = Xs.min(), Xs.max(), Ys.min(), Ys.max()
        wx, wy = 0.2 * (xmax - xmin), 0.2 * (ymax - ymin)
        yield xmin - wx, xmax + wx, ymin - wy, ymax + wy


def cell_pixels(cam, extent, resolution):
    """The rows-down pixels of the cell centres, through Camera.pixels."""
    xmin, xmax, ymin, ymax = extent
    width = max(1, math.ceil((xmax - xmin) / resolution))
    height = max(1, math.ceil((ymax - ymin) / resolution))
    Xw = xmin + (np.arange(width) + 0.5) * resolution
    Yw = ymax - (np.arange(height) + 0.5) * resolution
    column, y = cam.pixels(Xw[None, :], Yw[:, None])
    return column, cam.height - y


@pytest.mark.parametrize("name", ["reference", "metre", "pose-q3-site", "pose-past-nadir", "pose-straight-down",
                                  "pose-level", "pose-looking-up", "lens-barrel-roll", "lens-barrel-past-nadir"])
def test_maps_hold_the_pixels_of_the_cell_centres(name):
    case = camera_case(name)
    cam = case.make()
    seen_somewhere = unseen_somewhere = False
    for extent in extents(cam):
        resolution = max(extent[1] - extent[0], extent[3] - extent[2]) / 240
        map_x, map_y = cam.top_view_maps(extent, resolution)
        column, row = cell_pixels(cam, extent, resolution)
        assert map_x.shape == map_y.shape == column.shape
        assert map_x.dtype == map_y.dtype == np.float32
        assert map_x.flags.c_contiguous and map_y.flags.c_contiguous

        # Seen: a pixel whose coordinates both lie within TOP_VIEW_FAR (NaN
        # is not). Cells at that limit itself could fall either way.
        with np.errstate(invalid="ignore"):
            seen = (np.abs(column) <= FAR) & (np.abs(row) <= FAR)
            marginal = np.isclose(np.abs(column), FAR, rtol=1e-6) | np.isclose(np.abs(row), FAR, rtol=1e-6)
        unseen = map_x == UNSEEN
        assert (unseen == (map_y == UNSEEN)).all()
        assert (unseen[~marginal] == ~seen[~marginal]).all()
        seen_somewhere |= seen.any()
        unseen_somewhere |= (~seen).any()
        # Seen cells: the double pixel rounded to float32, within one
        # float32 step (the two computations may differ in the last bits).
        for got, want in [(map_x, column), (map_y, row)]:
            g, w = got[seen & ~unseen].astype(np.float64), want[seen & ~unseen]
            assert (np.abs(g - w) <= np.spacing(np.abs(w).astype(np.float32))).all()

        # The C++ maps, bit for bit, on any thread count.
        expected = cpp(case.recipe, "top_view_maps", *extent, resolution)
        assert expected[:2].tolist() == [map_x.shape[1], map_x.shape[0]]
        for threads in (1, 3, 0):
            again = cam.top_view_maps(np.array(extent), resolution, threads=threads)
            assert_same_bits(np.concatenate([a.ravel().astype(np.float64) for a in again]), expected[2:])
    # The ground behind the camera is unseen; a straight-down camera sees
    # all of it.
    assert seen_somewhere and unseen_somewhere != (name == "pose-straight-down")


def test_size_of_the_view():
    cam = groundcam.Camera.reference()
    # ceil of the spans over the resolution, columns across.
    map_x, map_y = cam.top_view_maps([600, 2400, -800.5, 800], 10.0)
    assert map_x.shape == map_y.shape == (161, 180)
    # At least one cell, however small the extent; the extent as a tuple, a
    # list, integers or an array.
    for extent in [(900, 900.001, 0, 0.001), [900, 901, 0, 1], np.array([900.0, 900.001, 0.0, 0.001])]:
        assert cam.top_view_maps(extent, 5.0)[0].shape == (1, 1)
    one_x, one_y = cam.top_view_maps((900, 910, 0, 10), 10.0)
    px, py = cam.pixels(905.0, 5.0)
    assert one_x[0, 0] == np.float32(px) and one_y[0, 0] == np.float32(cam.height - py)
    # The arrays are the caller's: writeable, and alive after the camera.
    del cam
    map_x[0, 0] = 1.0
    assert map_x.flags.writeable and map_y.sum() != 0


def test_the_ground_behind_the_camera_is_unseen():
    cam = groundcam.Camera.reference()   # looks along bearing 13 degrees, x grows forward
    map_x, map_y = cam.top_view_maps((-5000, -1000, -500, 500), 20.0)
    assert (map_x == UNSEEN).all() and (map_y == UNSEEN).all()
    assert UNSEEN == -1e6 and isinstance(UNSEEN, float) and FAR == 5e5


BOX = (0.0, 100.0, 0.0, 100.0)

REFUSED = [
    ("infinite bound", (0.0, math.inf, 0.0, 1.0), 1.0),
    ("NaN bound", (math.nan, 1.0, 0.0, 1.0), 1.0),
    ("empty in x", (1.0, 1.0, 0.0, 1.0), 1.0),
    ("reversed in y", (0.0, 1.0, 2.0, 1.0), 1.0),
    ("spans beyond the double range", (-1e308, 1e308, 0.0, 1.0), 1e300),
    ("zero resolution", BOX, 0.0),
    ("negative resolution", BOX, -0.5),
    ("NaN resolution", BOX, math.nan),
    ("infinite resolution", BOX, math.inf),
    ("view beyond the pixel limit", (0.0, 1e5, 0.0, 1e5), 1.0),
]


@pytest.mark.parametrize("name,extent,resolution", REFUSED, ids=[r[0] for r in REFUSED])
def test_refusals_are_the_libraries(name, extent, resolution):
    with pytest.raises(CppError) as thrown:
        cpp("reference", "top_view_maps", *extent, resolution)
    assert thrown.value.kind == "invalid_argument"
    with pytest.raises(ValueError) as raised:
        groundcam.Camera.reference().top_view_maps(extent, resolution)
    assert type(raised.value) is ValueError
    assert str(raised.value) == thrown.value.message
    assert str(raised.value).startswith("top_view_maps: ")


@pytest.mark.parametrize("extent,error,match", [
    ((0, 1, 0), ValueError, "extent must be four numbers xmin, xmax, ymin, ymax, got 3"),
    ([0, 1, 0, 1, 2], ValueError, "got 5"),
    ([[0, 1], [0, 1]], ValueError, r"extent must be one-dimensional, got shape \(2, 2\)"),
    (5.0, ValueError, r"extent must be one-dimensional, got shape \(\)"),
    (["a", "b", "c", "d"], TypeError, "extent must hold real numbers"),
    (None, TypeError, "extent must hold real numbers"),
])
def test_extent_that_is_not_four_numbers(extent, error, match):
    with pytest.raises(error, match=match):
        groundcam.Camera.reference().top_view_maps(extent, 1.0)


def test_negative_thread_count():
    with pytest.raises(ValueError, match="threads = -2"):
        groundcam.Camera.reference().top_view_maps(BOX, 1.0, threads=-2)


def test_the_documented_remap_call():
    # The call the docstring gives, as a user makes it (where OpenCV's Python
    # module is installed): a photo whose pixels hold their own row and
    # column comes out as the maps where they fall in the photo, and as the
    # border where the ground is not seen.
    cv2 = pytest.importorskip("cv2")
    cam = groundcam.Camera.reference()
    map_x, map_y = cam.top_view_maps((-2000, 3000, -1500, 1500), 10.0)
    rows, columns = np.mgrid[0:cam.height, 0:cam.width].astype(np.float32)
    photo = np.dstack([columns, rows])
    top = cv2.remap(photo, map_x, map_y, cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT,
                    borderValue=(-7, -7, -7, -7))
    assert top.shape == map_x.shape + (2,)
    inside = (map_x >= 0) & (map_x <= cam.width - 1) & (map_y >= 0) & (map_y <= cam.height - 1)
    assert inside.any() and (map_x == UNSEEN).any()
    # remap interpolates in steps of 1/32 pixel.
    assert np.allclose(top[inside, 0], map_x[inside], atol=1 / 32)
    assert np.allclose(top[inside, 1], map_y[inside], atol=1 / 32)
    assert (top[map_x == UNSEEN] == -7).all()
