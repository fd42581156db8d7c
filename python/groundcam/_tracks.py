"""groundcam.tracks: detections to ground tracks, speeds and error bars, over
numpy arrays or a pandas DataFrame (and so over Dask's partitions);
groundcam.read_detections and groundcam.write_tracks_csv: detections' CSV in
and the result out as groundcam-track reads and writes them."""

import io
import os
import secrets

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
    if not (left.ndim == 1 and left.shape == top.shape == width.shape == height.shape):
        # Shapes numpy broadcasts (or refuses), as the C++ reader would not.
        if anchor == "centre":
            return left + 0.5 * width, top + 0.5 * height
        if anchor == "bottom-left":
            return left, top + height
        if anchor == "bottom-right":
            return left + width, top + height
        return left + 0.5 * width, top + height
    # The same arithmetic into column memory (see _floats).
    col, row = (_core._column(len(left), np.float64) for _ in range(2))
    if anchor == "centre":
        np.add(left, np.multiply(0.5, width, out=col), out=col)
        np.add(top, np.multiply(0.5, height, out=row), out=row)
    elif anchor == "bottom-left":
        col = left
        np.add(top, height, out=row)
    elif anchor == "bottom-right":
        np.add(left, width, out=col)
        np.add(top, height, out=row)
    else:
        np.add(left, np.multiply(0.5, width, out=col), out=col)
        np.add(top, height, out=row)
    return col, row


def _floats(values):
    """values as a contiguous float64 array: itself where it is one, else a
    copy in column memory (huge pages: a fresh numpy array of 10^6 values
    starts and ends on small pages, whose first touch costs more here than
    the conversion)."""
    a = np.asarray(values)
    if a.ndim != 1 or a.dtype.kind not in "biuf" or (
            a.dtype == np.float64 and a.flags.c_contiguous):
        return np.ascontiguousarray(a, dtype=np.float64)
    out = _core._column(len(a), np.float64)
    np.copyto(out, a, casting="unsafe")
    return out


def _copy(values):
    """A copy of a column, in column memory where its dtype holds no objects."""
    a = np.asarray(values)
    if a.ndim != 1 or a.dtype.hasobject or a.dtype.kind not in "biufcmM":
        return np.array(a, copy=True)
    out = _core._column(len(a), a.dtype)
    np.copyto(out, a, casting="no")
    return out


def _column(data, name):
    return np.asarray(data[name])


def _names(data):
    frame_like = hasattr(data, "columns")
    return frame_like, set(data.columns) if frame_like else set(data)


def _ids(op, data, frame_like, names):
    if "id" in names:
        return _column(data, "id")
    if frame_like and data.index.name == "id":
        return data.index.to_numpy()
    raise ValueError(f"{op}: the table has no 'id' column" + (" or index" if frame_like else ""))


def _pixels(op, data, names, anchor):
    """The anchor pixels (col, row): a foot pixel as given, else a box's."""
    if "col" in names and "row" in names:
        return _column(data, "col"), _column(data, "row")
    box = next((b for b in _BOXES if names.issuperset(b)), None)
    if box is None:
        raise ValueError(f"{op}: the table names no box (x1,y1,x2,y2 or "
                         "left,top,width,height) and no foot pixel (col,row)")
    a, b, w, h = (_floats(_column(data, k)) for k in box)
    if box[0] == "x1":
        w, h = w - a, h - b
    return _anchor(anchor, a, b, w, h)


def tracks(data, camera, *, fps=None, pixel_sigma=1.0, acceleration=0.0, initial_speed=0.0,
           turn=0.1, max_gap=2.0, smoothing="track", anchor="bottom-centre",
           copy=True):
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
    track's smoothed state), speed (ground unit per second), speed_sigma,
    heading and heading_sigma added (a DataFrame's x, y replaced: MOTChallenge's world
    columns filled); the number of rows given NaN (a pixel that does not
    see the ground, a negative id, a value that is not finite) in
    attrs["bad_rows"] of a DataFrame, under "bad_rows" of a dict. Angles in
    radians, measured as the Camera measures bearings: the direction
    (cos a, -sin a).

    Each track is one coordinated-turn Kalman filter (or, with turn=0, a
    constant-velocity one) with RTS smoothing
    (smoothing="track"; "none": the forward filter only) over its rows in
    time order, whatever their order in the input; a partition holding
    whole tracks gives what the whole table gives for them, bit for bit.
    pixel_sigma: px on each anchor coordinate; acceleration: the process
    noise, ground unit / s^2 (0: a thirty-second of the camera height per s^2);
    initial_speed: the first velocity's sigma (0: 20 camera heights per s);
    turn: the motion model, the coordinated turn (constant speed along a
    circle) with this standard deviation of the turn rate's change over
    one second, rad/s^2 (default 0.1, for road traffic: it follows bends,
    where constant velocity cuts them); 0 for constant velocity, which
    suits straight paths;
    max_gap: s, a longer gap splits a track. The covariance of the camera's
    fitted values, when it carries one, is added to the error bars.
    copy=False: a DataFrame result holds the input's columns themselves
    rather than copies (as pandas' copy=False: a change to one shows in
    the other), which saves copying the table when it is read only to be
    tracked (read_detections, tracks, write_tracks_csv).
    Raises ValueError naming the fault (a missing column, frames without
    fps, an option out of range), TypeError for ids that are not integers.
    """
    if anchor not in _ANCHORS:
        raise ValueError(f"tracks: anchor {anchor!r}: give one of {', '.join(_ANCHORS)}")
    frame_like, names = _names(data)
    if "time" in names:
        when, frames = _floats(_column(data, "time")), False
    elif "frame" in names:
        when, frames = _floats(_column(data, "frame")), True
    else:
        raise ValueError("tracks: the table has no 'frame' or 'time' column")
    ids = _ids("tracks", data, frame_like, names)
    c, r = _pixels("tracks", data, names, anchor)
    columns, bad = _core._track(camera, when, ids, _floats(c), _floats(r), frames, fps,
                                pixel_sigma, acceleration, initial_speed, turn, max_gap,
                                smoothing)
    if not frame_like:
        out = dict(data)
        out.update(columns)
        out["bad_rows"] = bad
        return out
    out = _with_columns(data, columns, copy)
    out.attrs["bad_rows"] = bad
    return out


def _with_columns(data, columns, copy=True):
    """A copy of the DataFrame `data` with `columns` (name: array) set; with
    copy=False, one that holds data's own arrays.

    Where every column holds a numpy dtype, built at once from copies of
    its arrays (or the arrays): DataFrame.copy() would first merge the
    columns into one block (a second copy of the table), and each column
    set on it one by one splits that block again."""
    import pandas as pd

    if data.columns.is_unique and all(isinstance(t, np.dtype) for t in data.dtypes):
        keep = _copy if copy else np.asarray
        arrays = {k: columns[k] if k in columns else keep(data[k].to_numpy())
                  for k in data.columns}
        for k, v in columns.items():
            arrays.setdefault(k, v)
        out = pd.DataFrame(arrays, index=data.index.copy(), copy=False)
        out.attrs = dict(data.attrs)
        return out
    out = data.copy(deep=copy)
    for name, values in columns.items():
        out[name] = values
    return out


def read_detections(path_or_text, *, anchor="bottom-centre"):
    """Detections as groundcam-track reads them, as a pandas DataFrame.

    `path_or_text`: a path, or the text itself as bytes. The same layouts
    (MOTChallenge rows, or a CSV whose header names frame or time, id and a
    box or foot pixel), the same numbers to the last bit (pandas.read_csv's
    default parser may differ in the last bit), the same bad rows skipped.
    MOTChallenge rows give frame, id, bb_left, bb_top, bb_width, bb_height
    and conf (NaN where missing; the world x, y, z are the tracker's to
    fill); other input gives frame or time, id and col, row, the box's
    `anchor` pixel where it has a box. A path is read in pieces, as the
    program reads it. attrs["layout"] is "mot", "frame" or
    "time", as write_tracks_csv takes it; attrs["skipped"] the messages of
    the rows skipped ("line 12: ..."). Raises ValueError for a first line
    that is neither MOTChallenge nor a usable header, or an unknown anchor;
    OSError naming the file that cannot be read.
    """
    import pandas as pd

    if isinstance(path_or_text, (bytes, bytearray, memoryview)):
        source = bytes(path_or_text)
    else:
        source = os.fsdecode(os.fspath(path_or_text))
    kind, columns, skipped = _core._read_detections(source, anchor)
    frame = pd.DataFrame(columns, copy=False)
    frame.attrs["layout"] = kind
    frame.attrs["skipped"] = skipped
    return frame


_MOT = ("frame", "id", "bb_left", "bb_top", "bb_width", "bb_height", "conf", "x", "y", "z")


def write_tracks_csv(table, path_or_file, *, metres_per_unit=None, anchor="bottom-centre"):
    """Writes what tracks() returned as groundcam-track writes its CSV.

    The same header and columns, the same text for the same numbers, by the
    program's own writer: for a table read as MOTChallenge rows
    (attrs["layout"] of read_detections, "mot"), or else one with
    MOTChallenge's ten columns (frame, id, bb_left, ..., conf, x, y, z),
    its rows with x, y the ground point and z 0; otherwise frame (or time, when the table has one), id,
    col, row (a box's `anchor` pixel when the table has no col, row), x, y;
    then sigma_major to heading_sigma (angles in degrees), and speed_kmh,
    speed_kmh_sigma when `metres_per_unit` (the ground unit in metres) is
    given. The rows in the table's order, its bad rows (ground point NaN)
    left out, as the program leaves them out. The input's numbers are
    written in their shortest exact form: the program's text where its
    input was written that way (the program echoes a MOTChallenge box as
    written, "12.50" stays "12.50"; a table holds the number 12.5).

    `path_or_file`: a path, written whole or not at all (a new file beside
    it renamed over it), or a binary file object, written to (an open
    file of the system's, open(path, "wb"), straight through its
    descriptor). Gives the
    number of rows written. Raises ValueError naming a missing column or a
    bad metres_per_unit, TypeError for ids that are not integers.
    """
    if anchor not in _ANCHORS:
        raise ValueError(f"write_tracks_csv: anchor {anchor!r}: give one of {', '.join(_ANCHORS)}")
    frame_like, names = _names(table)
    ids = _ids("write_tracks_csv", table, frame_like, names)
    layout = table.attrs.get("layout") if frame_like else None
    if layout == "mot" or (layout is None and names.issuperset(_MOT)):
        kind, when = "mot", _column(table, "frame")
        fields = [_floats(_column(table, k)) for k in _MOT[2:7]]
    else:
        if layout in ("frame", "time"):
            kind = layout
        elif "time" in names:
            kind = "time"
        elif "frame" in names:
            kind = "frame"
        else:
            raise ValueError("write_tracks_csv: the table has no 'frame' or 'time' column")
        when = _column(table, kind)
        fields = [_floats(v) for v in _pixels("write_tracks_csv", table, names, anchor)]
    columns = {k: _column(table, k) for k in
               ("x", "y", "sigma_major", "sigma_minor", "ellipse_angle", "track_x", "track_y",
                "vx", "vy", "speed", "speed_sigma", "heading", "heading_sigma") if k in names}

    def write_to(write):
        return _core._tracks_csv(write, kind, when, ids, fields, columns,
                                 metres_per_unit)

    if hasattr(path_or_file, "write"):
        if isinstance(path_or_file, (io.BufferedWriter, io.FileIO)):
            # A file of the system's: its buffer emptied, then written by C++
            # straight to its descriptor at its position.
            path_or_file.flush()
            return write_to(path_or_file.fileno())
        return write_to(path_or_file.write)
    # A new file beside the target (the one a link names), its mode as a
    # new file's, renamed over the target once whole.
    target = os.path.realpath(os.fspath(path_or_file))
    temporary = os.path.join(os.path.dirname(target), f".{os.path.basename(target)}."
                             f"{os.getpid()}.{secrets.token_hex(4)}.tmp")
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
    try:
        with os.fdopen(fd, "wb") as f:
            rows = write_to(f.fileno())  # written by C++ straight to the file
        os.replace(temporary, target)
    except BaseException:
        os.unlink(temporary)
        raise
    return rows
