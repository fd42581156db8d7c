// The tracker over columns: detections (time or frame, track id, anchor
// pixel rows down) to ground points, their ellipses and each track's
// smoothed speeds with error bars; and the error bars of a camera that
// carries the covariance of its fitted values. The work runs in the track library's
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
#include <stdexcept>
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

// Checks and converts the detection columns, has the track library fill preallocated numpy arrays
// from them, and returns those arrays in a dict with the count of bad rows. Inputs are converted
// and outputs allocated while the GIL is held, since only the computation itself runs without it.
// A second part adds covariance and error-bar members to the Camera class that is already
// registered on the module, and turns the library's plain logic errors into ValueError. Both parts
// are installed by bind_track.
groundcam::Smoothing smoothing_of(const std::string& s) {
  if (s == "track") return groundcam::Smoothing::kTrack;
  if (s == "none") return groundcam::Smoothing::kNone;
  throw py::value_error("tracks: smoothing '" + s +
                        "': give 'track' (each track smoothed whole) or 'none' (the forward "
                        "filter only)");
}

Ids ids_of(py::handle values) {
  // No dtype is given, so the kind of the caller's own data can be seen. Asking for int64 at once
  // could turn an id of 1.7 into 1 and merge two tracks without a word.
  const py::array a = py::module_::import("numpy").attr("asarray")(values);
  const char kind = a.dtype().kind();
  // Signed and unsigned integers pass; floats and booleans do not. An empty plain list is refused
  // as well, because numpy makes it float64.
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
  // The length of time sets the length of each output column. The spans of id, col and row below
  // keep their own sizes instead of n, so a shorter column is not presented to track_into as
  // longer than it is.
  const auto n = static_cast<std::size_t>(t.size());
  std::vector<py::array_t<double>> arrays;
  std::vector<std::span<double>> out;
  // One array of n doubles for each name in kColumns, with a span over its buffer. When the vector
  // arrays grows it moves the handles, not the numpy buffers, so spans made earlier stay valid.
  for (std::size_t k = 0; k < kColumns.size(); ++k) {
    arrays.emplace_back(static_cast<py::ssize_t>(n));
    out.emplace_back(arrays.back().mutable_data(), n);
  }
  const std::span<const double> ts(t.data(), n), cs(c.data(), static_cast<std::size_t>(c.size())),
      rs(r.data(), static_cast<std::size_t>(r.size()));
  const std::span<const std::int64_t> is(i.data(), static_cast<std::size_t>(i.size()));
  std::size_t bad = 0;
  {
    // The inner block ends the release before the dict is built, which needs the GIL. If
    // track_into throws, unwinding takes the GIL back before the exception is translated. Nothing
    // inside the block may touch a Python object; it works on spans and C++ values.
    const py::gil_scoped_release nogil;
    bad = groundcam::track_into(camera, ts, is, cs, rs, frames, o, out);
  }
  py::dict columns;
  // Position is the sole link between name and data: index 0 is "t" and index 15 "heading", so
  // kColumns must change together with the order in which track_into writes.
  for (std::size_t k = 0; k < kColumns.size(); ++k) columns[kColumns[k]] = arrays[k];
  return py::make_tuple(columns, bad);
}

// A camera's error bars: the C++ call, a camera without a covariance
// saying so as ValueError.
template <class F>
auto error_bar(const F& f) {
  try {
    return f();
  } catch (const std::logic_error& e) {
    // These two types derive from std::logic_error but have translators of their own, so they are
    // rethrown unchanged: a domain_error that begins with "division by zero" still becomes
    // ZeroDivisionError. Other logic errors have no case in register_translators and are made
    // ValueError here.
    if (dynamic_cast<const std::invalid_argument*>(&e) != nullptr ||
        dynamic_cast<const std::domain_error*>(&e) != nullptr) {
      throw;
    }
    throw py::value_error(e.what());
  }
}

// The Camera's covariance and error bars, defined on the class the camera
// binding registered.
void bind_camera_uncertainty(py::module_& m) {
  // Borrows the existing Python class instead of registering Camera a second time, which pybind11
  // refuses. bind_camera must therefore have run on m first, as it does in module.cpp; otherwise
  // the attribute lookup fails and so does the import.
  py::class_<groundcam::Camera> camera =
      py::reinterpret_borrow<py::class_<groundcam::Camera>>(m.attr("Camera"));
  camera.def_property_readonly(
      "covariance",
      [](const groundcam::Camera& c) -> py::object {
        const groundcam::PoseCovariance* cov = c.covariance();
        if (cov == nullptr) return py::none();
        const auto n = static_cast<py::ssize_t>(cov->names.size());
        py::array_t<double> matrix({n, n});
        // The numbers are copied, so the array stays valid after the camera is gone and writing to
        // it leaves the camera unchanged. The matrix must hold exactly n * n values: 3 names go
        // with 9 doubles.
        std::copy(cov->matrix.begin(), cov->matrix.end(), matrix.mutable_data());
        return py::make_tuple(py::tuple(py::cast(cov->names)), matrix);
      },
      "The covariance of the fitted values the camera carries, (names, n x n array; angles "
      "in radians), or None: a fitted camera, or one read from a calibration file a fit "
      "wrote, carries one.");
  camera.def(
      "ground_covariance",
      [](const groundcam::Camera& c, double x, double y, double pixel_sigma) {
        // The lambda captures by reference, which is sound as error_bar calls it before returning.
        const auto v = error_bar([&] { return c.ground_covariance(x, y, pixel_sigma); });
        py::array_t<double> a({2, 2});
        std::copy(v.begin(), v.end(), a.mutable_data());
        return a;
      },
      "x"_a, "y"_a, "pixel_sigma"_a = 1.0,
      "2 x 2 covariance of the ground point of pixel (x, y): the camera's covariance plus "
      "pixel_sigma on each pixel coordinate. ValueError when the camera carries no "
      "covariance or the pixel does not see the ground.");
  camera.def(
      "distance_std",
      [](const groundcam::Camera& c, double x1, double y1, double x2, double y2,
         double pixel_sigma) {
        return error_bar([&] { return c.distance_std(x1, y1, x2, y2, pixel_sigma); });
      },
      "x1"_a, "y1"_a, "x2"_a, "y2"_a, "pixel_sigma"_a = 1.0,
      "Standard deviation of the ground distance between the ground points of two pixels. "
      "ValueError as ground_covariance, and when the two points coincide.");
}

}  // namespace

void bind_track(py::module_& m) {
  bind_camera_uncertainty(m);
  // No argument has a default here, so the caller must pass all twelve. fps may be None, which
  // arrives as an empty optional.
  m.def("_track", &track, "camera"_a, "time"_a, "id"_a, "col"_a, "row"_a, "frames"_a,
        "fps"_a, "pixel_sigma"_a, "acceleration"_a, "initial_speed"_a, "max_gap"_a,
        "smoothing"_a,
        "The tracker over columns (groundcam.tracks calls it): a dict of the 16 output "
        "columns and the number of bad rows.");
}

}  // namespace groundcam_python
