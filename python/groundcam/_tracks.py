"""groundcam.tracks: detections to ground tracks, speeds and error bars, over
numpy arrays or a pandas DataFrame (and so over Dask's partitions)."""

import numpy as np

from . import _core

_ANCHORS = ("bottom-centre", "centre", "bottom-left", "bottom-right")

_BOXES = (
    ("x1", "y1", "x2", "y2"),
    ("left", "top", "width", "height"),
    ("bb_left", "bb_top", "bb_width", "bb_height"),
)


def _anchor(anchor, left, top, width, height):
    """The anchor pixel (col, row) of boxes, rows down."""
    if anchor == "centre":
        return left + 0.5 * width, top + 0.5 * height
    if anchor == "bottom-left":
        return left, top + height
    if anchor == "bottom-right":
        return left + width, top + height
    return left + 0.5 * width, top + height


def _floats(values):
    return np.ascontiguousarray(values, dtype=np.float64)


def _column(data, name):
    return np.asarray(data[name])


def tracks(data, camera, *, fps=None, pixel_sigma=1.0, acceleration=0.0, initial_speed=0.0,
           max_gap=2.0, smoothing="track", anchor="bottom-centre"):
    """Ground points, their standard ellipses and each track's speed.

    `data`: a pandas DataFrame, or a mapping of names to numpy arrays, whose
    columns name the detections as the CSV reader does: `frame` (with fps)
    or `time` (seconds), `id` (integers; of a DataFrame also its index, as
    after Dask's set_index("id")), and the pixel as a box (x1,y1,x2,y2 or
    left,top,width,height or bb_left,bb_top,bb_width,bb_height; its
    `anchor`, "bottom-centre" by default, "centre", "bottom-left" or
    "bottom-right") or a foot pixel (col,row); pixels as image libraries
    count them, rows down. Since the table comes first,
    ddf.map_partitions(groundcam.tracks, camera, fps=...) tracks a Dask
    DataFrame partitioned by track id.

    Gives a copy of `data` (a DataFrame, or a dict of the input's arrays)
    with the columns t (s), x, y (ground point, site frame), cov_xx,
    cov_xy, cov_yy (its covariance), sigma_major, sigma_minor,
    ellipse_angle (its standard ellipse), track_x, track_y, vx, vy (the
    track's smoothed state), speed (ground unit per second), speed_sigma and
    heading added (a DataFrame's x, y replaced: MOTChallenge's world
    columns filled); the number of rows given NaN (a pixel that does not
    see the ground, a negative id, a value that is not finite) in
    attrs["bad_rows"] of a DataFrame, under "bad_rows" of a dict. Angles in
    radians, measured as the Camera measures bearings: the direction
    (cos a, -sin a).

    Each track is one constant-velocity Kalman filter with RTS smoothing
    (smoothing="track"; "none": the forward filter only) over its rows in
    time order, whatever their order in the input; a partition holding
    whole tracks gives what the whole table gives for them, bit for bit.
    pixel_sigma: px on each anchor coordinate; acceleration: the process
    noise, ground unit / s^2 (0: a sixteenth of the camera height per s^2);
    initial_speed: the first velocity's sigma (0: 20 camera heights per s);
    max_gap: s, a longer gap splits a track. The covariance of the camera's
    fitted values, when it carries one, is added to the error bars.
    Raises ValueError naming the fault (a missing column, frames without
    fps, an option out of range), TypeError for ids that are not integers.
    """
    if anchor not in _ANCHORS:
        raise ValueError(f"tracks: anchor {anchor!r}: give one of {', '.join(_ANCHORS)}")
    frame_like = hasattr(data, "columns")
    names = set(data.columns) if frame_like else set(data)
    if "time" in names:
        when, frames = _floats(_column(data, "time")), False
    elif "frame" in names:
        when, frames = _floats(_column(data, "frame")), True
    else:
        raise ValueError("tracks: the table has no 'frame' or 'time' column")
    if "id" in names:
        ids = _column(data, "id")
    elif frame_like and data.index.name == "id":
        ids = data.index.to_numpy()
    else:
        raise ValueError("tracks: the table has no 'id' column" +
                         (" or index" if frame_like else ""))
    if "col" in names and "row" in names:
        c, r = _column(data, "col"), _column(data, "row")
    else:
        box = next((b for b in _BOXES if names.issuperset(b)), None)
        if box is None:
            raise ValueError("tracks: the table names no box (x1,y1,x2,y2 or "
                             "left,top,width,height) and no foot pixel (col,row)")
        a, b, w, h = (_floats(_column(data, k)) for k in box)
        if box[0] == "x1":
            w, h = w - a, h - b
        c, r = _anchor(anchor, a, b, w, h)
    columns, bad = _core._track(camera, when, ids, _floats(c), _floats(r), frames, fps,
                                pixel_sigma, acceleration, initial_speed, max_gap, smoothing)
    out = data.copy() if frame_like else dict(data)
    for name, values in columns.items():
        out[name] = values
    if frame_like:
        out.attrs["bad_rows"] = bad
    else:
        out["bad_rows"] = bad
    return out
