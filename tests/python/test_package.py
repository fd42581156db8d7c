"""The installed package: `cmake --install` into a fresh prefix, then the
installed example runs with PYTHONPATH at that prefix alone, and the module
loads the installed camera library, not the build tree's."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

PROBE = """
import groundcam
print(groundcam.__file__)
with open("/proc/self/maps") as maps:
    print(sorted({line.split()[-1] for line in maps if "libgroundcam_camera" in line}))
"""


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    build = os.environ.get("GROUNDCAM_BUILD_DIR")
    if not build:
        pytest.skip("GROUNDCAM_BUILD_DIR names no build (run the tests through ctest)")
    prefix = tmp_path_factory.mktemp("install") / "prefix"
    cmake = os.environ.get("CMAKE_COMMAND", "cmake")
    subprocess.run([cmake, "--install", build, "--prefix", str(prefix)], check=True, capture_output=True)
    return prefix


def site_dir(prefix):
    [init] = prefix.glob("lib*/python3*/*-packages/groundcam/__init__.py")
    return init.parent.parent


def run(prefix, args, cwd):
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "GROUNDCAM_CALIBRATION")}
    env["PYTHONPATH"] = str(site_dir(prefix))
    return subprocess.run([sys.executable, *args], env=env, cwd=cwd, capture_output=True, text=True, timeout=120)


def test_package_files(prefix):
    package = site_dir(prefix) / "groundcam"
    names = {p.name for p in package.iterdir()}
    assert {"__init__.py", "lines.py", "__init__.pyi", "lines.pyi", "py.typed"} <= names
    assert any(n.startswith("_core.cpython-") and n.endswith(".so") for n in names)


def test_installed_module_uses_installed_libraries(prefix, tmp_path):
    r = run(prefix, ["-c", PROBE], cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    module, libraries = r.stdout.splitlines()
    assert Path(module).is_relative_to(prefix)
    libraries = eval(libraries)
    assert libraries and all(Path(p).is_relative_to(prefix) for p in libraries)


def test_installed_example(prefix, tmp_path):
    example = prefix / "share" / "groundcam" / "examples" / "convert_pixels.py"
    r = run(prefix, [str(example)], cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert lines[0].startswith("<groundcam.Camera H=600 depression=29.3155489901° bearing=12.9911870104°")
    assert "pixel ( 800,  100) -> ground (  678.471,  -231.702)" in lines
    assert "pixel ( 640, 1700) -> ground (      nan,       nan)" in lines
    assert "below the camera: pixel (640.000, -3081.693)" in lines
    assert lines[-1] == "height: 110.601"


def test_installed_fit_example(prefix, tmp_path):
    example = prefix / "share" / "groundcam" / "examples" / "fit_control_points.py"
    r = run(prefix, [str(example)], cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    # The defaults fit the site position and the roll too; RMS per point.
    assert lines[0].startswith("<groundcam.Camera H=599.99824")
    assert lines[1].startswith("RMS 0.0035 px over 18 points, converged")
    assert "depression = 29.315484 deg +- 0.000095 deg" in lines


def test_installed_top_view_example(prefix, tmp_path):
    example = prefix / "share" / "groundcam" / "examples" / "top_view.py"
    r = run(prefix, [str(example)], cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert lines[0] == "view 1000 x 1000: 34.7% of it in the photo"
    # It writes the view where OpenCV's Python module is installed.
    if lines[1] == "wrote top-view.png":
        assert (tmp_path / "top-view.png").stat().st_size > 0
    else:
        assert lines[1].startswith("cv2 is not installed: the maps go to cv2.remap(photo, map_x, map_y")


def test_python_page_example_runs():
    # The Python page's example, as a user pastes it at the top of the
    # source tree.
    from conftest import SOURCE_DIR

    readme = (SOURCE_DIR / "docs" / "python.md").read_text()
    [code] = [block.split("\n", 1)[1] for block in readme.split("```")[1::2] if block.startswith("python\n")]
    r = subprocess.run([sys.executable, "-c", code], cwd=SOURCE_DIR, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith("<groundcam.Camera H=600 depression=29.3155489901°")
    assert "\nRMS 0.0035 px, depression 29.3155 deg +- 0.0001\n" in r.stdout


def test_sample_data_is_installed(prefix):
    share = prefix / "share" / "groundcam"
    for name in ("reference-camera.cfg", "sample-scene.png", "sample-points.csv", "sample-zones.txt",
                 "sample-intrinsics.yml"):
        assert (share / name).is_file(), name
        from conftest import SOURCE_DIR
        assert (share / name).read_bytes() == (SOURCE_DIR / "data" / name).read_bytes(), name


def test_python_page_pythonpath_of_an_install_prefix(prefix, tmp_path):
    # The Python page's line for an install prefix, run by the shell as a user
    # pastes it: it names the folder the package went to, for whatever
    # version of Python the module is built for, and that interpreter
    # imports the package from there.
    from conftest import SOURCE_DIR

    readme = (SOURCE_DIR / "docs" / "python.md").read_text()
    [line] = [l for l in readme.splitlines() if l.startswith("export PYTHONPATH=") and "PREFIX" in l]
    r = subprocess.run(["/bin/sh", "-c", line + '; printf "%s" "$PYTHONPATH"'],
                       env={**os.environ, "PREFIX": str(prefix)}, capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert Path(r.stdout) == site_dir(prefix)
    env = {k: v for k, v in os.environ.items() if k != "GROUNDCAM_CALIBRATION"}
    env["PYTHONPATH"] = r.stdout
    imported = subprocess.run([sys.executable, "-c", "import groundcam; print(groundcam.__file__)"],
                              env=env, cwd=tmp_path, capture_output=True, text=True)
    assert imported.returncode == 0, imported.stderr
    assert Path(imported.stdout.strip()).is_relative_to(prefix)
    # The line holds for the next Python as well: no version written in it.
    assert f"python{sys.version_info.major}.{sys.version_info.minor}" not in line
