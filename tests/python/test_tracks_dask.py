"""groundcam.tracks inside Dask's map_partitions on a dask.distributed
LocalCluster (threads in this process), on 10^6 detections partitioned by
track id: the partitions' results are the whole table's, bit for bit."""

import numpy as np
import pytest

import groundcam
from conftest import assert_same_bits, camera_case
from traffic import traffic

dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")

COLUMNS = ["x", "y", "sigma_major", "track_x", "track_y", "speed", "speed_sigma", "heading"]


def test_partitioned_by_track_id_on_a_local_cluster():
    cam = camera_case("lens-barrel-roll").make()
    df = traffic(cam, 5000, 240, sigma=0.5, seed=11, speed=(0.05, 0.15))
    assert len(df) >= 1_000_000
    whole = groundcam.tracks(df, cam, fps=30, pixel_sigma=0.5)
    assert whole.attrs["bad_rows"] == 0

    ddf = dd.from_pandas(df.set_index("id"), npartitions=8)
    assert ddf.known_divisions  # each id in one partition
    meta = groundcam.tracks(df.set_index("id").iloc[:0], cam, fps=30, pixel_sigma=0.5)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=False,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        tracked = ddf.map_partitions(groundcam.tracks, cam, fps=30, pixel_sigma=0.5, meta=meta)
        got = client.compute(tracked).result(timeout=120)
    got = got.reset_index().sort_values(["id", "frame"]).reset_index(drop=True)
    want = whole.sort_values(["id", "frame"]).reset_index(drop=True)
    assert len(got) == len(want)
    for name in COLUMNS:
        assert_same_bits(got[name].to_numpy(), want[name].to_numpy())
    err = np.abs(want.speed - want.true_speed)
    assert (err <= 2 * want.speed_sigma).mean() >= 0.9
