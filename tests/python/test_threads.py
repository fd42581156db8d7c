"""Threads: eight Python threads sharing one Camera get the results of one
thread, bit for bit, and the C++ threads of a call do not change a bit."""

import threading

import numpy as np
import pytest

import groundcam
from conftest import REFERENCE_CFG, assert_same_bits, random_ground, random_pixels

CAM = groundcam.Camera.from_file(REFERENCE_CFG)
N = 100_000


def work(cam, threads):
    x, y = random_pixels(cam, N)
    Xw, Yw = random_ground(cam, N)
    return [
        *cam.ground_points(x, y, threads=threads),
        *cam.pixels(Xw, Yw, threads=threads),
        cam.height_of(x, y, x, y[::-1], threads=threads),
        cam.sees_ground(x, y, threads=threads).astype(np.float64),
        *cam.search_x(922, samples=300, threads=threads),
        *cam.top_view_maps((600, 2400, -900, 900), 5.0, threads=threads),
    ]


def test_eight_python_threads_share_one_camera():
    expected = work(CAM, 1)
    barrier = threading.Barrier(8)
    results = [None] * 8
    errors = []

    def run(i):
        try:
            barrier.wait()
            # Half the threads also spread each call over C++ threads.
            results[i] = [work(CAM, 1 if i % 2 else 0) for _ in range(3)]
        except BaseException as e:  # reported below, on the test's thread
            errors.append(e)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    for per_thread in results:
        for rounds in per_thread:
            for got, exp in zip(rounds, expected):
                assert_same_bits(got, exp)


@pytest.mark.parametrize("threads", [0, 2, 3, 16, 1000])
def test_c_threads_change_no_bit(threads):
    expected = work(CAM, 1)
    for got, exp in zip(work(CAM, threads), expected):
        assert_same_bits(got, exp)
