// What the Camera binding's areas share: the conversions of values, the
// batches' outputs, the search and top-view arguments, the documentation
// snippets.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <groundcam/camera.h>
#include <groundcam/top_view.h>
#include <model/model.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "arrays.h"

namespace groundcam_python {

namespace py = pybind11;

using namespace pybind11::literals;
using groundcam::Camera;
using groundcam::Intrinsics;
using groundcam::Pose;

// Version of the pickled state of a Camera; a later layout gets a new one,
// and older ones stay readable. 1: the intrinsics without lens and the
// pose (13 values with the number); 2: then roll, k1, k2, p1, p2, k3 (19);
// 3, a camera that carries a covariance: then the names of its fitted
// values and the covariance's numbers, row-major (21); 4, a camera whose lens
// is not the standard one (another model, or k4, k5, k6 not 0): the values
// of 2, then k4, k5, k6 and the lens model's name (23), then the
// covariance's names and numbers when it carries one (25).
inline constexpr int kPickleFormat = 2;
inline constexpr int kPickleFormatCovariance = 3;
inline constexpr int kPickleFormatLens = 4;

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Shortest text that reads back to the same double.
inline std::string num(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// An angle in radians, shown in degrees to 12 significant digits.
inline std::string degrees(double radians) {
  char buf[48];
  const auto r = std::to_chars(buf, buf + sizeof buf, radians * 180 / std::numbers::pi,
                               std::chars_format::general, 12);
  return std::string(buf, r.ptr) + "\u00b0";
}

inline int frame_side(const char* name, long long v) {
  if (v < INT_MIN || v > INT_MAX) {
    throw py::value_error(std::string(name) + " = " + std::to_string(v) +
                          " is out of range for a frame side");
  }
  return static_cast<int>(v);
}

// A path argument (str, bytes or os.PathLike) as the file system's bytes.
inline std::string file_system_path(const py::object& path) {
  return py::module_::import("os").attr("fsencode")(path).cast<std::string>();
}

inline py::tuple intrinsics_state(const Intrinsics& i) {
  return py::make_tuple(i.u0, i.v0, i.f, i.dx, i.dy, i.width, i.height, i.roll, i.k1, i.k2,
                        i.p1, i.p2, i.k3, i.k4, i.k5, i.k6, groundcam::lens_model_name(i.model));
}

// A lens that format 2 cannot hold: another model, or its terms past k3.
inline bool beyond_standard(const Intrinsics& i) {
  return i.model != groundcam::LensModel::standard || i.k4 != 0 || i.k5 != 0 || i.k6 != 0;
}

inline bool has_lens(const Intrinsics& i) {
  return i.roll != 0 || i.k1 != 0 || i.k2 != 0 || i.p1 != 0 || i.p2 != 0 || i.k3 != 0 ||
         beyond_standard(i);
}

inline py::tuple pose_state(const Pose& p) {
  return py::make_tuple(p.height, p.depression, p.bearing, p.x0, p.y0);
}

// The camera's values in format 2: what equal cameras share (their hash).
inline py::tuple camera_value_state(const Camera& c) {
  const Intrinsics& i = c.intrinsics();
  const Pose p = c.pose();
  return py::make_tuple(kPickleFormat, i.u0, i.v0, i.f, i.dx, i.dy, i.width,
                        i.height, p.height, p.depression, p.bearing, p.x0, p.y0, i.roll,
                        i.k1, i.k2, i.p1, i.p2, i.k3);
}

// The pickled state: format 2, or 3 with the covariance the camera carries,
// or 4 for a lens beyond the standard one (with the covariance, if any).
inline py::tuple camera_state(const Camera& c) {
  const py::tuple values = camera_value_state(c);
  const groundcam::PoseCovariance* cov = c.covariance();
  const Intrinsics& i = c.intrinsics();
  const bool lens = beyond_standard(i);
  if (cov == nullptr && !lens) return values;
  py::list items;
  items.append(lens ? kPickleFormatLens : kPickleFormatCovariance);
  for (std::size_t k = 1; k < values.size(); ++k) items.append(values[k]);
  if (lens) {
    items.append(i.k4);
    items.append(i.k5);
    items.append(i.k6);
    items.append(groundcam::lens_model_name(i.model));
  }
  if (cov == nullptr) return py::tuple(items);
  items.append(py::tuple(py::cast(cov->names)));
  items.append(py::tuple(py::cast(cov->matrix)));
  return py::tuple(items);
}

inline bool same(const Intrinsics& a, const Intrinsics& b) {
  return a.u0 == b.u0 && a.v0 == b.v0 && a.f == b.f && a.dx == b.dx &&
         a.dy == b.dy && a.width == b.width && a.height == b.height && a.roll == b.roll &&
         a.k1 == b.k1 && a.k2 == b.k2 && a.p1 == b.p1 && a.p2 == b.p2 && a.k3 == b.k3 &&
         a.k4 == b.k4 && a.k5 == b.k5 && a.k6 == b.k6 && a.model == b.model;
}

inline bool same(const Pose& a, const Pose& b) {
  return a.height == b.height && a.depression == b.depression &&
         a.bearing == b.bearing && a.x0 == b.x0 && a.y0 == b.y0;
}

// The terms past k3 and the model of a lens other than the standard one.
inline std::string lens_model_text(const Intrinsics& i, const char* sep, const char* quote) {
  if (!beyond_standard(i)) return "";
  return std::string(sep) + "k4=" + num(i.k4) + sep + "k5=" + num(i.k5) + sep + "k6=" +
         num(i.k6) + sep + "model=" + quote + groundcam::lens_model_name(i.model) + quote;
}

inline std::string intrinsics_repr(const Intrinsics& i) {
  return "Intrinsics(u0=" + num(i.u0) + ", v0=" + num(i.v0) + ", f=" + num(i.f) +
         ", dx=" + num(i.dx) + ", dy=" + num(i.dy) + ", width=" +
         std::to_string(i.width) + ", height=" + std::to_string(i.height) +
         (has_lens(i) ? ", roll=" + num(i.roll) + ", k1=" + num(i.k1) + ", k2=" + num(i.k2) +
                            ", p1=" + num(i.p1) + ", p2=" + num(i.p2) + ", k3=" + num(i.k3) +
                            lens_model_text(i, ", ", "'")
                      : std::string()) +
         ")";
}

// The lens of a Camera's repr: the roll in degrees, the coefficients.
inline std::string lens_text(const Intrinsics& i) {
  if (!has_lens(i)) return "";
  return " roll=" + degrees(i.roll) + " k1=" + num(i.k1) + " k2=" + num(i.k2) +
         " p1=" + num(i.p1) + " p2=" + num(i.p2) + " k3=" + num(i.k3) +
         lens_model_text(i, " ", "");
}

// The lens model of its name ("standard", "rational", "fisheye").
inline groundcam::LensModel lens_model_of(const std::string& name,
                                          const std::string& key = "model") {
  for (const auto m : {groundcam::LensModel::standard, groundcam::LensModel::rational,
                       groundcam::LensModel::fisheye}) {
    if (name == groundcam::lens_model_name(m)) return m;
  }
  throw py::value_error(key + " = '" + name +
                        "' is not a lens model: standard, rational or fisheye");
}

inline Intrinsics with_lens(Intrinsics in, double roll, double k1, double k2, double p1, double p2,
                     double k3) {
  in.roll = roll;
  in.k1 = k1;
  in.k2 = k2;
  in.p1 = p1;
  in.p2 = p2;
  in.k3 = k3;
  return in;
}

inline std::string pose_text(const Pose& p, const char* height_name) {
  return std::string(height_name) + "=" + num(p.height) + " depression=" +
         degrees(p.depression) + " bearing=" + degrees(p.bearing) +
         " x0=" + num(p.x0) + " y0=" + num(p.y0);
}

// The two outputs of a batch, as arrays or, for scalar inputs, floats.
inline py::tuple pair_result(const Broadcast& b, Doubles& first, Doubles& second) {
  return py::make_tuple(result(b, first), result(b, second));
}

inline bool overlap(const double* a, const double* b, std::size_t n) {
  return n != 0 && a < b + n && b < a + n;
}

// The two outputs of a batch: the caller's arrays when `out` names them
// (each a writeable, C-contiguous float64 array of the broadcast shape),
// else new ones. An input that overlaps an output other than element for
// element is copied first, so the results are those of untouched inputs.
inline std::pair<Doubles, Doubles> batch_outputs(const char* op, Broadcast& b, const py::object& out) {
  if (out.is_none()) return {output<double>(b), output<double>(b)};
  const std::string wanted = std::string(op) +
                             ": out must be two writeable, C-contiguous float64 arrays of shape " +
                             py::str(py::tuple(py::cast(b.shape))).cast<std::string>();
  if (!py::isinstance<py::tuple>(out) && !py::isinstance<py::list>(out)) throw py::type_error(wanted);
  const py::sequence seq = out;
  if (seq.size() != 2) throw py::value_error(wanted);
  std::vector<Doubles> arrays;
  for (const py::handle a : seq) {
    if (!py::isinstance<py::array>(a)) throw py::type_error(wanted);
    const auto arr = py::reinterpret_borrow<py::array>(a);
    const int flags = py::detail::array_proxy(arr.ptr())->flags;
    const py::dtype type = arr.dtype();
    const bool fits = type.kind() == 'f' && type.itemsize() == 8 &&
                      type.attr("isnative").cast<bool>() &&
                      (flags & py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_) &&
                      (flags & py::detail::npy_api::NPY_ARRAY_ALIGNED_) && arr.writeable() &&
                      arr.ndim() == static_cast<py::ssize_t>(b.shape.size()) &&
                      std::equal(b.shape.begin(), b.shape.end(), arr.shape());
    if (!fits) throw py::value_error(wanted);
    arrays.push_back(py::reinterpret_borrow<Doubles>(a));
  }
  if (overlap(arrays[0].data(), arrays[1].data(), b.size)) {
    throw py::value_error(std::string(op) + ": the two out arrays overlap");
  }
  for (Doubles& in : b.arrays) {
    for (const Doubles& o : arrays) {
      if (in.data() != o.data() && overlap(in.data(), o.data(), b.size)) {
        in = Doubles(py::module_::import("numpy").attr("array")(in));
      }
    }
  }
  return {arrays[0], arrays[1]};
}

inline py::tuple search_result(const groundcam::SearchResult& found) {
  return py::make_tuple(
      py::array_t<double>(static_cast<py::ssize_t>(found.first.size()), found.first.data()),
      py::array_t<double>(static_cast<py::ssize_t>(found.second.size()), found.second.data()));
}

inline groundcam::SearchOptions search_options(long long samples, double tolerance,
                                        long long threads) {
  if (samples < INT_MIN || samples > INT_MAX) {
    throw py::value_error("samples = " + std::to_string(samples) + " is out of range");
  }
  return {static_cast<int>(samples), tolerance, thread_count(threads)};
}

// The extent of a top view: four numbers xmin, xmax, ymin, ymax.
inline groundcam::GroundExtent ground_extent(const py::handle& extent) {
  const Doubles v = one_dimensional("top_view_maps", "extent", extent);
  if (v.size() != 4) {
    throw py::value_error("top_view_maps: extent must be four numbers xmin, xmax, ymin, ymax, got " +
                          std::to_string(v.size()));
  }
  const double* e = v.data();
  return {e[0], e[1], e[2], e[3]};
}

// A map of the top view as a (height, width) float32 array that owns the
// library's vector: no copy of the map's pixels.
inline py::array_t<float> map_array(std::vector<float>&& values, int height, int width) {
  auto owned = std::make_unique<std::vector<float>>(std::move(values));
  float* data = owned->data();
  const py::capsule base(owned.get(),
                         [](void* p) { delete static_cast<std::vector<float>*>(p); });
  owned.release();  // the capsule owns it now
  return py::array_t<float>({static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)},
                            data, base);
}

inline constexpr const char* kThreadsDoc =
    "\n\nthreads: how many threads share the work (0, the default: the "
    "hardware's threads); the results do not depend on it. The GIL is "
    "released while they work.";

inline constexpr const char* kOutDoc =
    "\n\nout: two writeable, C-contiguous float64 arrays of the broadcast "
    "shape to write the results into (and return) in place of new ones; "
    "they may be the inputs themselves.";


// The areas of Camera's methods, each in its own file.
void bind_camera_batches(py::class_<groundcam::Camera>& camera);
void bind_camera_search(py::class_<groundcam::Camera>& camera);
void bind_camera_top_view(py::class_<groundcam::Camera>& camera);

}  // namespace groundcam_python
