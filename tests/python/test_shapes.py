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
