"""groundcam.tracks: the C++ tracker's columns bit for bit, from arrays and
from DataFrames in every layout and row order; speeds against synthetic
truth; bad rows and refusals; the result written as the program's CSV, the
program's own text."""

import io
import os
import pickle
import subprocess

import numpy as np
import pandas as pd
import pytest

import groundcam
from conftest import BARREL, REFERENCE_CFG, SOURCE_DIR, assert_same_bits, camera_case, cpp
from traffic import traffic

COLUMNS = ["t", "x", "y", "cov_xx", "cov_xy", "cov_yy", "sigma_major", "sigma_minor",
           "ellipse_angle", "track_x", "track_y", "vx", "vy", "speed", "speed_sigma", "heading",
           "heading_sigma"]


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
        (lambda: groundcam.tracks(df, cam, fps=30, turn=-1), "turn = -1"),
        (lambda: groundcam.tracks({"frame": [1], "id": [1], "col": [1.0]}, cam, fps=1), "no box"),
    ]:
        with pytest.raises(ValueError, match=says):
            call()
    with pytest.raises(TypeError, match="integers"):
        groundcam.tracks(df.assign(id=df.id + 0.5), cam, fps=30)


def test_large_tables_give_what_small_ones_give(lens):
    # Columns of half a million values and more are memory of their own (on
    # 2 MiB pages): copies of a small table under ids of their own give
    # each what the small table gives, bit for bit.
    cam = lens.make()
    df = traffic(cam, 10, 60, sigma=0.5, seed=12)
    w, h = 40.0, 60.0
    small = pd.DataFrame({"frame": df.frame, "id": df.id, "bb_left": df.col - w / 2,
                          "bb_top": df.row - h, "bb_width": w, "bb_height": h, "conf": 1.0})
    copies = -(-530_000 // len(small))
    big = pd.DataFrame({k: np.tile(v.to_numpy(), copies) for k, v in small.items()})
    big["id"] += np.repeat(np.arange(copies) * 100, len(small))
    want = groundcam.tracks(small, cam, fps=30, pixel_sigma=0.5)
    got = groundcam.tracks(big, cam, fps=30, pixel_sigma=0.5)
    for name in COLUMNS + ["bb_left", "conf"]:
        assert_same_bits(got[name].to_numpy().reshape(copies, len(small)),
                         np.tile(want[name].to_numpy(), (copies, 1)))
    # copy=False: the result holds the table's own columns; by default copies.
    shared = groundcam.tracks(big, cam, fps=30, pixel_sigma=0.5, copy=False)
    assert np.shares_memory(shared.bb_left.to_numpy(), big.bb_left.to_numpy())
    assert not np.shares_memory(got.bb_left.to_numpy(), big.bb_left.to_numpy())
    assert_same_bits(shared.speed.to_numpy(), got.speed.to_numpy())
    # Frames as integers or as floats: the same text.
    as_ints, as_floats = io.BytesIO(), io.BytesIO()
    assert groundcam.write_tracks_csv(got, as_ints) == len(big)
    groundcam.write_tracks_csv(got.assign(frame=got.frame.astype(float)), as_floats)
    assert as_ints.getvalue() == as_floats.getvalue()
    small_text = io.BytesIO()
    groundcam.write_tracks_csv(want, small_text)
    assert as_ints.getvalue().split(b"\n")[len(small)] == small_text.getvalue().split(b"\n")[-2]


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


# ---- The tracks as the program's CSV ----------------------------------------

PROGRAM = os.environ.get("GROUNDCAM_TRACK_PROGRAM")
needs_program = pytest.mark.skipif(PROGRAM is None, reason="groundcam-track not built")
MOT = ["frame", "id", "bb_left", "bb_top", "bb_width", "bb_height", "conf", "x", "y", "z"]


def _shortest(v):
    """A number as the program writes a number it read: shortest, positional."""
    return np.format_float_positional(v, trim="-")


def _program(args, input_path):
    run = subprocess.run([PROGRAM, str(input_path), *args], capture_output=True, check=True)
    return run.stdout


def _inputs(tmp_path):
    """Synthetic traffic in frame order as MOTChallenge rows (boxes to two
    decimals, written in shortest form) and as a headed CSV of times and foot
    pixels; the calibration file of the reference camera, in metres."""
    cfg = tmp_path / "camera.cfg"
    cfg.write_text(REFERENCE_CFG.read_text() + "unit = m\n")
    cam = groundcam.Camera.from_file(str(cfg))
    df = traffic(cam, 10, 75, sigma=0.5, seed=8).sort_values(["frame", "id"], kind="stable")
    left, top = np.round(df.col.to_numpy() - 20, 2), np.round(df.row.to_numpy() - 50, 2)
    width = np.round(40 + 0.01 * (df.id.to_numpy() % 7), 2)
    height = np.round(df.row.to_numpy() - top, 2)
    mot = tmp_path / "mot.txt"
    mot.write_text("".join(
        f"{f},{i},{_shortest(a)},{_shortest(b)},{_shortest(c)},{_shortest(d)},1,-1,-1,-1\n"
        for f, i, a, b, c, d in zip(df.frame, df.id, left, top, width, height)))
    headed = tmp_path / "headed.csv"
    times = df.frame.to_numpy() / 25.0
    headed.write_text("time,id,col,row\n" + "".join(
        f"{_shortest(t)},{i},{_shortest(c)},{_shortest(r)}\n"
        for t, i, c, r in zip(times, df.id, df.col, df.row)))
    return cfg, cam, mot, headed


@needs_program
@pytest.mark.parametrize("smoothing", ["none", "track"])
@pytest.mark.parametrize("turn", [0.0, 0.1])
def test_the_csv_is_the_programs_text(tmp_path, smoothing, turn):
    cfg, cam, mot, headed = _inputs(tmp_path)
    options = ["--calibration", str(cfg), "--pixel-sigma", "0.5"]
    options += ["--turn", str(turn)]
    smooth = ["--smooth"] if smoothing == "track" else []
    for path, fps in [(mot, 30.0), (headed, None)]:
        table = groundcam.read_detections(path)
        want = _program(options + smooth + (["--fps", "30"] if fps else []), path)
        tracked = groundcam.tracks(table, cam, fps=fps, pixel_sigma=0.5, smoothing=smoothing,
                                   turn=turn)
        out = tmp_path / "out.csv"
        rows = groundcam.write_tracks_csv(tracked, out, metres_per_unit=1.0)
        got = out.read_bytes()
        assert rows == len(table) == got.count(b"\n") - 1
        assert b",heading,heading_sigma,speed_kmh,speed_kmh_sigma\n" in got.split(b"\n")[0] + b"\n"
        if smoothing == "none":
            # The filter's rows come frame by frame, as the input holds them.
            assert got == want, path.name
        else:
            # The program gives each track's rows when it ends; the table
            # keeps the input's order. The same lines, byte for byte.
            assert got.split(b"\n")[0] == want.split(b"\n")[0]
            assert sorted(got.split(b"\n")) == sorted(want.split(b"\n")), path.name


@needs_program
def test_the_csv_of_the_sample_differs_only_in_how_boxes_were_written(tmp_path):
    # The sample's boxes have two decimals always ("1067.00"): the program
    # echoes them, the table holds the numbers.
    sample = SOURCE_DIR / "data" / "sample-detections.csv"
    want = _program(["--calibration", str(REFERENCE_CFG), "--fps", "25"], sample)
    cam = groundcam.Camera.from_file(str(REFERENCE_CFG))
    tracked = groundcam.tracks(groundcam.read_detections(sample), cam, fps=25, smoothing="none")
    buffer = io.BytesIO()
    groundcam.write_tracks_csv(tracked, buffer)
    # An open file, written through its descriptor after what it holds.
    with open(tmp_path / "file.csv", "wb") as f:
        f.write(b"before\n")
        groundcam.write_tracks_csv(tracked, f)
        f.write(b"after\n")
    assert (tmp_path / "file.csv").read_bytes() == b"before\n" + buffer.getvalue() + b"after\n"
    got, want = buffer.getvalue().decode().split("\n"), want.decode().split("\n")
    assert len(got) == len(want) > 400 and got[0] == want[0]
    for g, w in zip(got[1:], want[1:]):
        g, w = g.split(","), w.split(",")
        assert g[:2] + g[7:] == w[:2] + w[7:]
        assert [float(v) for v in g[2:7]] == [float(v) for v in w[2:7]]


def test_the_csv_refusals_leave_no_file(tmp_path, lens):
    cam = lens.make()
    tracked = groundcam.tracks(traffic(cam, 2, 20, seed=9), cam, fps=30)
    out = tmp_path / "out.csv"
    with pytest.raises(ValueError, match="metres_per_unit = -1"):
        groundcam.write_tracks_csv(tracked, out, metres_per_unit=-1.0)
    with pytest.raises(ValueError, match="'heading_sigma'"):
        groundcam.write_tracks_csv(tracked.drop(columns="heading_sigma"), out)
    with pytest.raises(ValueError, match="anchor"):
        groundcam.write_tracks_csv(tracked, out, anchor="top")
    assert list(tmp_path.iterdir()) == []
    # A bad row is left out, as the program leaves it out.
    tracked.loc[3, "x"] = np.nan
    assert groundcam.write_tracks_csv(tracked, out) == len(tracked) - 1


@needs_program
def test_detections_are_read_as_the_program_reads_them(tmp_path):
    # pandas.read_csv's default parser can miss the last bit; the reader
    # does not, and skips the rows the program skips with its messages.
    text = (b"\xef\xbb\xbf# a comment\n1,1,10.5,20.25,30,40,0.9,-1,-1,-1\r\n\n"
            b"2,1,10.51234567890123456,20,30,40\n2,2,nan,1,1,1,1\n3,1,1,1,0,5,1\n"
            b"3,2,0.1,0.2,0.3,0.4,,7,8\nx,1,1,1,1,1,1\n")
    path = tmp_path / "d.txt"
    path.write_bytes(text)
    table = groundcam.read_detections(path)
    assert table.attrs["layout"] == "mot"
    assert table.frame.tolist() == [1, 2, 3] and table.id.tolist() == [1, 1, 2]
    assert table.bb_left.tolist() == [10.5, 10.51234567890123456, 0.1]
    assert np.isnan(table.conf[2]) and list(table.columns) == MOT[:7]
    # From bytes as from the file.
    same = groundcam.read_detections(text)
    assert same.equals(table) and same.attrs == table.attrs
    run = subprocess.run([PROGRAM, str(path), "--fps", "30"], capture_output=True)
    assert run.returncode == 0
    errors = run.stderr.decode()
    assert len(table.attrs["skipped"]) == 3
    for message in table.attrs["skipped"]:
        assert message in errors
    headed = groundcam.read_detections(b"frame,id,x1,y1,x2,y2\n4,7,10,20,30,60\n",
                                       anchor="centre")
    assert headed.attrs["layout"] == "frame"
    assert headed.to_dict("list") == {"frame": [4], "id": [7], "col": [20.0], "row": [40.0]}
    with pytest.raises(ValueError, match="missing: 'id'"):
        groundcam.read_detections(b"frame,col,row\n1,2,3\n")
    with pytest.raises(OSError, match="absent.txt"):
        groundcam.read_detections(tmp_path / "absent.txt")
