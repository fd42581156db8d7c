"""Synthetic traffic for the tracker's Python tests: straight tracks at known,
constant speeds on a camera's ground, seen as anchor pixels (rows down) with
seeded Gaussian noise, as a pandas DataFrame with the truth beside them."""

import numpy as np
import pandas as pd


def traffic(camera, tracks, frames, fps=30.0, sigma=0.0, seed=1, speed=(0.2, 0.6)):
    """`tracks` tracks over `frames` frames each, starting at ground points
    seen by pixels of the lower half of the frame, moving in random
    directions at `speed` camera heights per second. Rows whose pixel leaves
    the frame are dropped."""
    rng = np.random.default_rng(seed)
    w, h = camera.width, camera.height
    x0 = rng.uniform(0.2 * w, 0.8 * w, tracks)
    y0 = rng.uniform(0.1 * h, 0.4 * h, tracks)
    X0, Y0 = camera.ground_points(x0, y0)
    angle = rng.uniform(-np.pi, np.pi, tracks)
    v = rng.uniform(*speed, tracks) * camera.H
    f = np.arange(1, frames + 1)
    t = (f[None, :] - 1) / fps
    X = X0[:, None] + v[:, None] * np.cos(angle)[:, None] * t
    Y = Y0[:, None] + v[:, None] * np.sin(angle)[:, None] * t
    x, y = camera.pixels(X, Y)
    col = x + sigma * rng.standard_normal(x.shape)
    row = h - y + sigma * rng.standard_normal(x.shape)
    df = pd.DataFrame({
        "frame": np.broadcast_to(f, x.shape).ravel(),
        "id": np.broadcast_to(np.arange(tracks, dtype=np.int64)[:, None], x.shape).ravel(),
        "col": col.ravel(),
        "row": row.ravel(),
        "true_x": X.ravel(),
        "true_y": Y.ravel(),
        "true_speed": np.broadcast_to(v[:, None], x.shape).ravel(),
    })
    inside = (df.col > 0) & (df.col < w) & (df.row > 0) & (df.row < h)
    return df[inside].reset_index(drop=True)
