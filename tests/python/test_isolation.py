"""Importing groundcam never reads GROUNDCAM_CALIBRATION: with a missing,
malformed or unreadable calibration named there, a fresh interpreter imports
it and works, and the libraries that read the variable are not even loaded."""

import os
import subprocess
import sys

import pytest

from conftest import CAMERAS, REFERENCE_CFG

SCRIPT = f"""
import groundcam
cam = groundcam.Camera.from_file({str(REFERENCE_CFG)!r})
print(repr(cam.ground_points(800.0, 100.0)))
with open("/proc/self/maps") as maps:
    loaded = {{line.split()[-1].rsplit("/", 1)[-1] for line in maps if "/" in line}}
print(sorted(name.split(".so")[0] for name in loaded if name.startswith(("libgroundcam", "libgradekit", "libmodel"))))
"""


def run_fresh(calibration):
    env = dict(os.environ)
    if calibration is None:
        env.pop("GROUNDCAM_CALIBRATION", None)
    else:
        env["GROUNDCAM_CALIBRATION"] = str(calibration)
    return subprocess.run([sys.executable, "-c", SCRIPT], env=env, capture_output=True, text=True, timeout=120)


@pytest.fixture(scope="module")
def unset():
    r = run_fresh(None)
    assert r.returncode == 0, r.stderr
    return r.stdout


@pytest.mark.parametrize("calibration", [
    CAMERAS / "no-such-camera.cfg",   # missing
    CAMERAS,                          # a directory
    CAMERAS / "zero-focal.cfg",       # refused values
    __file__,                         # malformed
    "",
])
def test_import_with_a_broken_calibration(unset, calibration):
    r = run_fresh(calibration)
    assert r.returncode == 0, r.stderr
    assert r.stdout == unset
    # Only the camera, fit, geo, lens-file and track libraries and the model
    # provider are loaded (none of them reads the environment).
    assert r.stdout.splitlines()[-1] == (
        "['libgroundcam_camera', 'libgroundcam_fit', 'libgroundcam_geo', 'libgroundcam_lensfiles', "
        "'libgroundcam_track', "
        "'libmodel']")
