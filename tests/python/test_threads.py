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


class Stopped(Exception):
    pass


@pytest.mark.parametrize("op", ["ground_points", "pixels"])
def test_a_signal_stops_a_long_batch_between_blocks(op):
    # Ctrl-C (here SIGINT sent to the main thread, whose handler raises)
    # during a batch of ten million: once the first block is written, the
    # signal comes; the batch stops at the end of the block it is in, with
    # the handler's exception, and the last elements are never computed.
    import signal
    import time

    n = 10_000_000
    x, y = (np.full(n, 640.0), np.full(n, 100.0)) if op == "ground_points" else \
        (np.full(n, 1000.0), np.full(n, -200.0))
    untouched = -7.0
    out = (np.full(n, untouched), np.full(n, untouched))

    def interrupt():
        while out[0][0] == untouched:
            time.sleep(0.001)
        signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)

    def handler(signum, frame):
        raise Stopped()

    previous = signal.signal(signal.SIGINT, handler)
    sender = threading.Thread(target=interrupt)
    try:
        sender.start()
        with pytest.raises(Stopped):
            getattr(CAM, op)(x, y, threads=1, out=out)
    finally:
        sender.join()
        signal.signal(signal.SIGINT, previous)
    assert out[0][-1] == untouched and out[1][-1] == untouched
    assert not np.isnan(out[0][0])
