# Sourced by the project's scripts: installs the Debian packages that are
# missing, and nothing when all are there.
ensure_packages() {
  missing=""
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed"; then
      missing="$missing $pkg"
    fi
  done
  [ -z "$missing" ] && return 0
  echo "Installing:$missing"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
}

# What building the project needs: CLI11 for the programs' options, OpenCV
# for the programs, Ceres Solver and the libraries its CMake package asks for
# (Eigen, glog, gflags) for the pose fit, PROJ and nlohmann-json for the site on the map, GDAL for
# zoneview's GeoTIFF top views, yaml-cpp for other tools' calibration files,
# the interpreter's headers, pybind11 and numpy for the Python module.
BUILD_PACKAGES="g++ cmake make pkg-config libcli11-dev libyaml-cpp-dev libopencv-dev libceres-dev libeigen3-dev libgoogle-glog-dev libgflags-dev libproj-dev nlohmann-json3-dev libgdal-dev python3-dev pybind11-dev python3-pybind11 python3-numpy"
# What the tests need on top: the test frameworks (pytest for the Python
# module), a virtual X display and the tools that drive a real window on it,
# ffmpeg to serve a live stream (and to make the docs' sample video), clang
# for the fuzzers, PROJ's command-line tools and shapely for the map
# conversions and GeoJSON, GDAL's tools for the GeoTIFF top view, pandas,
# Dask and its distributed scheduler for the tracker over tables, OpenCV's
# Python module for the lenses' and top view's checks against it.
TEST_PACKAGES="python3-pytest python3-scipy python3-opencv proj-bin python3-shapely gdal-bin python3-pandas python3-dask python3-distributed libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth xdotool x11-utils x11-apps imagemagick ffmpeg clang libclang-rt-14-dev"
