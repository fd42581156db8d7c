"""Every vectorised operation takes scalars, 0-d, 1-d and 2-d arrays, shapes
that broadcast, empty arrays, non-contiguous views, integers and lists, and
gives each element what it gives that element alone."""

import numpy as np
import pytest

import groundcam
from conftest import REFERENCE_CFG, assert_same_bits

CAM = groundcam.Camera.from_file(REFERENCE_CFG)

# Each operation, the number of its inputs, a way to make valid inputs of a
# shape, and its outputs as a list of arrays.
OPERATIONS = {
    "ground_points": (2, lambda rng, s: [rng.uniform(0, 1280, s), rng.uniform(0, 960, s)],
                      lambda *a: list(CAM.ground_points(*a))),
    "pixels": (2, lambda rng, s: [rng.uniform(-2000, 2000, s), rng.uniform(-2000, 2000, s)],
               lambda *a: list(CAM.pixels(*a))),
    "height_of": (4, lambda rng, s: [rng.uniform(0, 1280, s), rng.uniform(0, 480, s),
                                     rng.uniform(0, 1280, s), rng.uniform(480, 960, s)],
                  lambda *a: [CAM.height_of(*a)]),
    "sees_ground": (2, lambda rng, s: [rng.uniform(0, 1280, s), rng.uniform(0, 3000, s)],
                    lambda *a: [CAM.sees_ground(*a)]),
}


@pytest.fixture(params=sorted(OPERATIONS))
def op(request):
    return OPERATIONS[request.param]


def flat_results(op, inputs):
    """The operation on the inputs broadcast and flattened: one 1-d call."""
    flat = [np.ravel(a) for a in np.broadcast_arrays(*inputs)]
    return op[2](*flat)


def check(op, inputs, shape):
    got = op[2](*inputs)
    for g, e in zip(got, flat_results(op, inputs)):
        assert isinstance(g, np.ndarray) and g.shape == shape
        assert g.flags.c_contiguous and g.flags.writeable
        assert_same_bits(g.astype(np.float64), e.astype(np.float64))


def test_scalars_give_python_scalars(op):
    rng = np.random.default_rng(1)
    values = [float(v[0]) for v in op[1](rng, 1)]
    for inputs in (values, [np.float64(v) for v in values], [np.array(v) for v in values]):
        got = op[2](*inputs)
        assert all(isinstance(g, (float, bool)) for g in got)
        expected = op[2](*[np.array([v]) for v in values])
        assert_same_bits(np.array(got, dtype=np.float64), np.concatenate(expected).astype(np.float64))


@pytest.mark.parametrize("shape", [(7,), (3, 5), (2, 3, 4), (0,), (3, 0)])
def test_same_shapes(op, shape):
    check(op, op[1](np.random.default_rng(2), shape), shape)


def test_broadcast_column_with_row(op):
    rng = np.random.default_rng(3)
    n, m = 6, 9
    inputs = [a[:, :1] if i % 2 == 0 else a[:1, :] for i, a in enumerate(op[1](rng, (n, m)))]
    check(op, inputs, (n, m))


def test_broadcast_scalar_with_array(op):
    rng = np.random.default_rng(4)
    inputs = op[1](rng, (4, 3))
    inputs[0] = float(inputs[0][0, 0])
    check(op, inputs, (4, 3))


def test_non_contiguous_views(op):
    rng = np.random.default_rng(5)
    big = op[1](rng, (12, 10))
    views = [big[0][::3, 1::2], big[1].T[1::2, ::3].T] + [b[1:5, ::2] for b in big[2:]]
    assert not any(v.flags.c_contiguous for v in views)
    check(op, views, (4, 5))
    fortran = [np.asfortranarray(b) for b in big]
    check(op, fortran, (12, 10))


def test_integers_and_lists(op):
    rng = np.random.default_rng(6)
    floats = [np.round(a) for a in op[1](rng, (8,))]
    for inputs in ([a.astype(np.int32) for a in floats],
                   [np.abs(a).astype(np.uint16) for a in floats],
                   [a.astype(np.int64).tolist() for a in floats]):
        expected = op[2](*[np.array(a, dtype=np.float64) for a in inputs])
        for g, e in zip(op[2](*inputs), expected):
            assert_same_bits(g.astype(np.float64), e.astype(np.float64))


def test_other_float_types(op):
    rng = np.random.default_rng(7)
    single = [a.astype(np.float32) for a in op[1](rng, (5,))]
    for g, e in zip(op[2](*single), op[2](*[a.astype(np.float64) for a in single])):
        assert_same_bits(g.astype(np.float64), e.astype(np.float64))


def test_inputs_are_left_alone(op):
    rng = np.random.default_rng(8)
    inputs = op[1](rng, (50,))
    copies = [a.copy() for a in inputs]
    outputs = op[2](*inputs)
    for a, c in zip(inputs, copies):
        assert_same_bits(a, c)
    for o in outputs:
        assert not any(np.shares_memory(o, a) for a in inputs)


def test_mismatched_shapes(op):
    rng = np.random.default_rng(9)
    inputs = op[1](rng, (3,))
    inputs[-1] = inputs[-1][:2]
    with pytest.raises(ValueError, match=r"of shape \(3,\) .* of shape \(2,\) do not broadcast"):
        op[2](*inputs)


@pytest.mark.parametrize("bad", [np.array([1 + 2j]), np.array(["a"]), np.array([True]), [None]])
def test_non_real_inputs(op, bad):
    inputs = op[1](np.random.default_rng(10), (1,))
    inputs[0] = bad
    with pytest.raises(TypeError, match="must hold real numbers"):
        op[2](*inputs)


def test_negative_thread_count():
    with pytest.raises(ValueError, match="threads = -1"):
        CAM.ground_points([1.0], [2.0], threads=-1)


@pytest.mark.parametrize("name", ["ground_points", "pixels"])
def test_results_into_given_arrays(name):
    rng = np.random.default_rng(11)
    op = OPERATIONS[name]
    a, b = op[1](rng, (40,))
    call = getattr(CAM, name)
    expected = call(a, b)
    out = (np.empty(40), np.empty(40))
    got = call(a, b, out=out)
    assert got[0] is out[0] and got[1] is out[1]
    for g, e in zip(got, expected):
        assert_same_bits(g, e)
    # In place, the outputs being the inputs.
    a2, b2 = a.copy(), b.copy()
    call(a2, b2, out=(a2, b2))
    call(a2[:0], b2[:0], out=(a2[:0], b2[:0]))
    assert_same_bits(a2, expected[0])
    assert_same_bits(b2, expected[1])
    # Overlapping another element: the inputs are read as they were.
    buf = np.concatenate([a, b, np.zeros(2)])
    ov = (buf[1:41], buf[42:82])
    call(buf[:40], buf[40:80], out=ov)
    assert_same_bits(ov[0], expected[0])
    assert_same_bits(ov[1], expected[1])
    # Outputs of another but equal float64 dtype object.
    got = call(a, b, out=(np.empty(40, dtype=np.dtype("<f8")), np.zeros(40, dtype="d")))
    for g, e in zip(got, expected):
        assert_same_bits(g, e)
    # Broadcast inputs into outputs of the full shape.
    grid = call(a[:5, None], b[None, :8], out=(np.empty((5, 8)), np.empty((5, 8))))
    for g, e in zip(grid, call(a[:5, None], b[None, :8])):
        assert_same_bits(g, e)


@pytest.mark.parametrize("out,error", [
    ((np.empty(3),), ValueError),
    ((np.empty(3), np.empty(4)), ValueError),
    ((np.empty(3, dtype=np.float32), np.empty(3)), ValueError),
    ((np.empty(3, dtype=">f8"), np.empty(3)), ValueError),
    ((np.empty(6)[::2], np.empty(3)), ValueError),
    ([np.empty(3), [0.0, 0.0, 0.0]], TypeError),
    (np.empty((2, 3)), TypeError),
])
def test_unusable_out(out, error):
    with pytest.raises(error, match="out must be two writeable, C-contiguous float64 arrays of shape"):
        CAM.ground_points(np.ones(3), np.ones(3), out=out)


def test_out_arrays_that_overlap_each_other():
    buf = np.empty(4)
    with pytest.raises(ValueError, match="overlap"):
        CAM.pixels(np.ones(3), np.ones(3), out=(buf[:3], buf[1:]))
    read_only = np.empty(3)
    read_only.flags.writeable = False
    with pytest.raises(ValueError, match="writeable"):
        CAM.pixels(np.ones(3), np.ones(3), out=(read_only, np.empty(3)))
