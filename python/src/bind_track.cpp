// The tracker over columns: detections (time or frame, track id, anchor
// pixel rows down) to ground points, their ellipses and each track's
// smoothed speeds with error bars. The work runs in the track library's
// table function with the GIL released; groundcam.tracks (tracks.py)
// takes numpy arrays or a pandas DataFrame and calls it.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <groundcam/camera.h>
#include <groundcam/track.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "arrays.h"
#include "bind.h"

namespace groundcam_python {
namespace {

using namespace pybind11::literals;

using Ids = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// The output columns, in the order track_into fills them.
constexpr std::array<const char*, 16> kColumns = {
    "t",           "x",           "y",       "cov_xx",  "cov_xy", "cov_yy",
    "sigma_major", "sigma_minor", "ellipse_angle", "track_x", "track_y", "vx",
    "vy",          "speed",       "speed_sigma",   "heading"};

groundcam::Smoothing smoothing_of(const std::string& s) {
  if (s == "track") return groundcam::Smoothing::kTrack;
  if (s == "none") return groundcam::Smoothing::kNone;
  throw py::value_error("tracks: smoothing '" + s +
                        "': give 'track' (each track smoothed whole) or 'none' (the forward "
                        "filter only)");
}

Ids ids_of(py::handle values) {
  const py::array a = py::module_::import("numpy").attr("asarray")(values);
  const char kind = a.dtype().kind();
  if (kind != 'i' && kind != 'u') {
    throw py::type_error("tracks: id must hold integers, got dtype " +
                         py::str(a.dtype()).cast<std::string>());
  }
  if (a.ndim() != 1) throw py::value_error("tracks: id must be one-dimensional");
  return Ids(a);
}

py::tuple track(const groundcam::Camera& camera, py::handle time, py::handle id, py::handle col,
                py::handle row, bool frames, std::optional<double> fps, double pixel_sigma,
                double acceleration, double initial_speed, double max_gap,
                const std::string& smoothing) {
  const Doubles t = one_dimensional("tracks", "time", time);
  const Ids i = ids_of(id);
  const Doubles c = one_dimensional("tracks", "col", col);
  const Doubles r = one_dimensional("tracks", "row", row);
  groundcam::TrackOptions o;
  o.fps = fps;
  o.pixel_sigma = pixel_sigma;
  o.acceleration = acceleration;
  o.initial_speed = initial_speed;
  o.max_gap = max_gap;
  o.smoothing = smoothing_of(smoothing);
  const auto n = static_cast<std::size_t>(t.size());
  std::vector<py::array_t<double>> arrays;
  std::vector<std::span<double>> out;
  for (std::size_t k = 0; k < kColumns.size(); ++k) {
    arrays.emplace_back(static_cast<py::ssize_t>(n));
    out.emplace_back(arrays.back().mutable_data(), n);
  }
  const std::span<const double> ts(t.data(), n), cs(c.data(), static_cast<std::size_t>(c.size())),
      rs(r.data(), static_cast<std::size_t>(r.size()));
  const std::span<const std::int64_t> is(i.data(), static_cast<std::size_t>(i.size()));
  std::size_t bad = 0;
  {
    const py::gil_scoped_release nogil;
    bad = groundcam::track_into(camera, ts, is, cs, rs, frames, o, out);
  }
  py::dict columns;
  for (std::size_t k = 0; k < kColumns.size(); ++k) columns[kColumns[k]] = arrays[k];
  return py::make_tuple(columns, bad);
}

}  // namespace

void bind_track(py::module_& m) {
  m.def("_track", &track, "camera"_a, "time"_a, "id"_a, "col"_a, "row"_a, "frames"_a,
        "fps"_a, "pixel_sigma"_a, "acceleration"_a, "initial_speed"_a, "max_gap"_a,
        "smoothing"_a,
        "The tracker over columns (groundcam.tracks calls it): a dict of the 16 output "
        "columns and the number of bad rows.");
}

}  // namespace groundcam_python
