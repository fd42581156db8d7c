"""groundcam.tracks: the C++ tracker's columns bit for bit, from arrays and
from DataFrames in every layout and row order; speeds against synthetic
truth; bad rows and refusals."""

import pickle

import numpy as np
import pandas as pd
import pytest

import groundcam
from conftest import BARREL, assert_same_bits, camera_case, cpp
from traffic import traffic

COLUMNS = ["t", "x", "y", "cov_xx", "cov_xy", "cov_yy", "sigma_major", "sigma_minor",
           "ellipse_angle", "track_x", "track_y", "vx", "vy", "speed", "speed_sigma", "heading"]


@pytest.fixture(scope="module")
def lens():
    return camera_case("lens-barrel-roll")


def test_arrays_and_dataframes_give_the_cpp_columns(lens):
    cam = lens.make()
    df = traffic(cam, 12, 90, sigma=0.5, seed=3)
    ids = df.id.to_numpy()
    want = cpp(lens.recipe, "track", [30.0, len(df)], df.frame, ids, df.col, df.row)
    want = want.reshape(len(COLUMNS), len(df))
    arrays = groundcam.tracks({"frame": df.frame.to_numpy(), "id": ids, "col": df.col.to_numpy(),
                               "row": df.row.to_numpy()}, cam, fps=30, pixel_sigma=0.5)
    frame = groundcam.tracks(df, cam, fps=30, pixel_sigma=0.5)
    assert arrays["bad_rows"] == 0 and frame.attrs["bad_rows"] == 0
    for k, name in enumerate(COLUMNS):
        assert_same_bits(arrays[name], want[k])
        assert_same_bits(frame[name].to_numpy(), want[k])
    # The input's columns stay, the truth among them.
    assert_same_bits(frame.true_x.to_numpy(), df.true_x.to_numpy())


def test_any_row_order_and_the_id_as_index(lens):
    cam = lens.make()
    df = traffic(cam, 8, 60, sigma=0.5, seed=4)
    want = groundcam.tracks(df, cam, fps=30)
    shuffled = df.sample(frac=1.0, random_state=1).set_index("id")
    got = groundcam.tracks(shuffled, cam, fps=30).reset_index()
    got = got.sort_values(["id", "frame"]).reset_index(drop=True)
    for name in COLUMNS:
        assert_same_bits(got[name].to_numpy(), want[name].to_numpy())


def test_boxes_in_every_layout_and_their_anchors(lens):
    cam = lens.make()
    df = traffic(cam, 4, 30, sigma=0.3, seed=5)
    want = groundcam.tracks(df, cam, fps=30)
    w, h = 40.0, 60.0
    left, top = df.col - w / 2, df.row - h
    mot = pd.DataFrame({"frame": df.frame, "id": df.id, "bb_left": left, "bb_top": top,
                        "bb_width": w, "bb_height": h, "conf": 1.0, "x": -1.0, "y": -1.0})
    corners = pd.DataFrame({"frame": df.frame, "id": df.id, "x1": left, "y1": top,
                            "x2": left + w, "y2": top + h})
    for boxes in (mot, corners, mot.rename(columns=lambda c: c.removeprefix("bb_"))):
        got = groundcam.tracks(boxes, cam, fps=30)
        np.testing.assert_allclose(got.x, want.x, rtol=1e-12)
        np.testing.assert_allclose(got.speed, want.speed, rtol=1e-9)
    # MOTChallenge's world columns are filled with the ground point.
    assert (groundcam.tracks(mot, cam, fps=30).x != -1).all()
    centre = groundcam.tracks(mot, cam, fps=30, anchor="centre")
    X, Y = cam.ground_points(df.col, cam.height - (df.row - h / 2))
    np.testing.assert_allclose(centre.x, X, rtol=1e-12)
    np.testing.assert_allclose(centre.y, Y, rtol=1e-12)


def test_speeds_follow_the_truth(lens):
    cam = lens.make()
    exact = groundcam.tracks(traffic(cam, 10, 120, sigma=0.0, seed=6), cam, fps=30)
    np.testing.assert_allclose(exact.x, exact.true_x, rtol=1e-9, atol=1e-9 * cam.H)
    np.testing.assert_allclose(exact.speed, exact.true_speed, rtol=1e-4)
    noisy = groundcam.tracks(traffic(cam, 10, 120, sigma=0.5, seed=6), cam, fps=30, pixel_sigma=0.5)
    err = (noisy.speed - noisy.true_speed).abs()
    assert (err <= 2 * noisy.speed_sigma).mean() >= 0.9
    # Without smoothing: the forward filter, no velocity at a track's first row.
    forward = groundcam.tracks(traffic(cam, 3, 30, seed=6), cam, fps=30, smoothing="none")
    assert forward.groupby("id").speed.apply(lambda s: np.isnan(s.iloc[0])).all()
    # Times in seconds give what frames at that rate give.
    df = traffic(cam, 3, 30, sigma=0.5, seed=7)
    by_time = groundcam.tracks(df.assign(time=df.frame / 30.0).drop(columns="frame"), cam)
    assert_same_bits(by_time.speed.to_numpy(), groundcam.tracks(df, cam, fps=30).speed.to_numpy())


def test_bad_rows_get_nan_and_are_counted(lens):
    cam = lens.make()
    df = traffic(cam, 2, 20, seed=8)
    df.loc[3, "col"] = np.nan
    df.loc[5, "row"] = -5 * cam.height  # far above the horizon
    df.loc[7, "id"] = -1
    got = groundcam.tracks(df, cam, fps=30)
    assert got.attrs["bad_rows"] == 3
    assert got.loc[[3, 5, 7], COLUMNS].isna().all().all()
    assert got.drop(index=[3, 5, 7]).x.notna().all()
    assert len(groundcam.tracks(df.iloc[:0], cam, fps=30)) == 0


def test_refusals_say_what_to_fix(lens):
    cam = lens.make()
    df = traffic(cam, 2, 5, seed=9)
    for call, says in [
        (lambda: groundcam.tracks(df, cam), "fps"),
        (lambda: groundcam.tracks(df.drop(columns="id"), cam, fps=30), "no 'id'"),
        (lambda: groundcam.tracks(df.drop(columns="frame"), cam, fps=30), "'frame' or 'time'"),
        (lambda: groundcam.tracks(df.drop(columns="row"), cam, fps=30), "no box"),
        (lambda: groundcam.tracks(df, cam, fps=30, anchor="top"), "anchor 'top'"),
        (lambda: groundcam.tracks(df, cam, fps=30, smoothing="lag"), "smoothing 'lag'"),
        (lambda: groundcam.tracks(df, cam, fps=30, pixel_sigma=-1), "pixel_sigma = -1"),
        (lambda: groundcam.tracks(df, cam, fps=0), "fps = 0"),
        (lambda: groundcam.tracks({"frame": [1], "id": [1], "col": [1.0]}, cam, fps=1), "no box"),
    ]:
        with pytest.raises(ValueError, match=says):
            call()
    with pytest.raises(TypeError, match="integers"):
        groundcam.tracks(df.assign(id=df.id + 0.5), cam, fps=30)


def test_a_fitted_camera_adds_its_uncertainty():
    truth = groundcam.Camera.from_pose(BARREL, height=4.5, depression=0.5, bearing=-2.2)
    rng = np.random.default_rng(2)
    px = np.column_stack([rng.uniform(100, 1180, 30), rng.uniform(50, 400, 30)])
    X, Y = truth.ground_points(px[:, 0], px[:, 1])
    points = np.column_stack([px + rng.normal(0, 0.5, px.shape), X, Y])
    fitted = groundcam.fit_pose(BARREL, points, pixel_sigma=0.5).camera
    df = traffic(truth, 4, 60, sigma=0.5, seed=10)
    plain = groundcam.tracks(df, truth, fps=30, pixel_sigma=0.5)
    with_fit = groundcam.tracks(df, fitted, fps=30, pixel_sigma=0.5)
    assert (with_fit.sigma_major > plain.sigma_major).all()
    assert (with_fit.speed_sigma > plain.speed_sigma).mean() > 0.9


def test_a_calibration_file_with_its_covariance_gives_error_bars(tmp_path):
    truth = groundcam.Camera.from_pose(BARREL, height=4.5, depression=0.5, bearing=-2.2)
    rng = np.random.default_rng(3)
    px = np.column_stack([rng.uniform(100, 1180, 25), rng.uniform(50, 400, 25)])
    X, Y = truth.ground_points(px[:, 0], px[:, 1])
    fit = groundcam.fit_pose(BARREL, np.column_stack([px + rng.normal(0, 0.5, px.shape), X, Y]),
                             pixel_sigma=0.5)
    names, matrix = fit.camera.covariance
    assert list(names) == list(fit.names)
    assert_same_bits(matrix, fit.covariance)
    # The file a fit writes: its values, then cov_<a>_<b> for each pair.
    i, c = fit.camera.intrinsics, fit.camera
    text = (f"u0 = {i.u0!r}\nv0 = {i.v0!r}\nf = {i.f!r}\ndx = {i.dx!r}\ndy = {i.dy!r}\n"
            f"width = {i.width}\nheight = {i.height}\nH = {c.H!r}\n"
            f"depression = {np.degrees(c.depression)!r}\nbearing = {np.degrees(c.bearing)!r}\n"
            f"x0 = {c.x0!r}\ny0 = {c.y0!r}\nroll = {np.degrees(i.roll)!r}\nk1 = {i.k1!r}\n"
            f"k2 = {i.k2!r}\np1 = {i.p1!r}\np2 = {i.p2!r}\nk3 = {i.k3!r}\n")
    plain = tmp_path / "plain.cfg"
    plain.write_text(text)
    with_cov = tmp_path / "fitted.cfg"
    with_cov.write_text(text + "".join(
        f"cov_{a}_{b} = {matrix[j, k]!r}\n"
        for j, a in enumerate(names) for k, b in enumerate(names) if k >= j))
    loaded = groundcam.Camera.from_file(with_cov)
    assert_same_bits(loaded.covariance[1], matrix)
    np.testing.assert_allclose(loaded.ground_covariance(640, 200, 0.5),
                               fit.ground_covariance(640, 200), rtol=1e-6)
    assert loaded.distance_std(100, 150, 1100, 300, 0.5) > 0
    # It survives pickling (format 3), as a Dask worker in another process
    # receives it; equal cameras hash alike with or without it.
    back = pickle.loads(pickle.dumps(loaded))
    assert_same_bits(back.covariance[1], matrix)
    without = groundcam.Camera.from_file(plain)
    assert back == loaded and hash(without) == hash(groundcam.Camera.from_pose(
        without.intrinsics, height=without.H, depression=without.depression,
        bearing=without.bearing, x0=without.x0, y0=without.y0))
    # A file without it: no covariance, and asking for an error bar says so.
    assert without.covariance is None
    with pytest.raises(ValueError, match="carries no covariance"):
        without.ground_covariance(640, 200)
    df = traffic(truth, 3, 40, sigma=0.5, seed=12)
    assert (groundcam.tracks(df, loaded, fps=30, pixel_sigma=0.5).sigma_major >
            groundcam.tracks(df, without, fps=30, pixel_sigma=0.5).sigma_major).all()
