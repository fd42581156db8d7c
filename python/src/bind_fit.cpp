// fit_pose and its result: the pose of a camera fitted to ground control
// points, with the uncertainty of every value and its propagation. The fit
// runs in the fit library with the GIL released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <groundcam/camera.h>
#include <groundcam/fit.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "arrays.h"
#include "bind.h"

namespace groundcam_python {
namespace {

using namespace pybind11::literals;
using groundcam::ControlPoint;
using groundcam::FitOptions;
using groundcam::FitResult;

// Exposes the pose fit to Python, from array-like input to a result object with read-only
// properties. On the way in, rows_of checks and flattens each table of numbers, and fit_pose
// builds control points and options from them before it releases the GIL for the library's fit. On
// the way out, the FitResult is moved into a Python object, whose properties build fresh arrays,
// lists or a dict at each access, so changing one of those leaves the result as it was.
py::array_t<double> vector_array(const std::vector<double>& v) {
  // Without a base object this constructor copies the values, so the array does not depend on the
  // lifetime of v.
  return py::array_t<double>(static_cast<py::ssize_t>(v.size()), v.data());
}

// A row-major n x n matrix as a 2-D array.
py::array_t<double> square_array(const std::vector<double>& v, std::size_t n) {
  py::array_t<double> a({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(n)});
  // v must hold exactly n * n values: the copy runs to the end of v, whatever the array's size.
  // With n = 3, row 1, column 2 comes from v[5].
  std::copy(v.begin(), v.end(), a.mutable_data());
  return a;
}

// The rows of an (N, columns) array-like of numbers, flattened; `wanted`
// names the argument and its columns for the messages.
std::vector<double> rows_of(const py::handle& points, py::ssize_t columns, const std::string& wanted) {
  py::array a;
  try {
    a = py::module_::import("numpy").attr("asarray")(points);
  } catch (const py::error_already_set&) {
    // Replaces whatever numpy raised, for instance for rows of unequal length, by the message that
    // names the argument and its columns.
    throw py::value_error(wanted);
  }
  // Checked on the array as numpy read it, before the conversion to double. Just floats, signed
  // and unsigned integers pass; booleans, complex numbers, strings and object arrays (a None among
  // the numbers makes one) are a TypeError.
  const char kind = a.dtype().kind();
  if (kind != 'f' && kind != 'i' && kind != 'u') {
    throw py::type_error(std::string(wanted) + " (numbers), got dtype " +
                         py::str(a.dtype()).cast<std::string>());
  }
  // numpy turns an empty list into a float array of shape (0,), which would fail the test for two
  // dimensions below. It counts as no rows instead, as an array of shape (0, columns) does.
  if (a.ndim() == 1 && a.shape(0) == 0) return {};
  // A single row has to be nested too: [1, 2, 3, 4] has one dimension and is refused, [[1, 2, 3,
  // 4]] is one row.
  if (a.ndim() != 2 || a.shape(1) != columns) {
    throw py::value_error(std::string(wanted) + ", got shape " +
                          py::str(a.attr("shape")).cast<std::string>());
  }
  // a may hold integers or be a strided view, while the next line reads shape(0) * columns doubles
  // one after the other; hence the detour through Doubles.
  const Doubles d(a);
  return std::vector<double>(d.data(), d.data() + a.shape(0) * columns);
}

// The control points of an (N, 4) array-like of x, y, Xw, Yw.
std::vector<ControlPoint> control_points(const py::handle& points) {
  const std::vector<double> v = rows_of(
      points, 4, "fit_pose: points must be an (N, 4) array or a sequence of rows x, y, Xw, Yw");
  // Divides without a remainder, because rows_of returns whole rows of 4. Eight values give two
  // points, the second from v[4] to v[7].
  std::vector<ControlPoint> out(v.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = {v[4 * i], v[4 * i + 1], v[4 * i + 2], v[4 * i + 3]};
  return out;
}

}  // namespace

// FitResult is registered before fit_pose because pybind11 writes a function's signature text when
// it is defined, and a type not yet known would appear there under its C++ name. The class gets no
// constructor, so Python code obtains a FitResult from fit_pose and cannot build one itself.
void bind_fit(py::module_& m) {
  py::class_<FitResult>(m, "FitResult", R"(The result of fit_pose; immutable.

camera: the fitted Camera (with the lens of the intrinsics and the fitted
roll). rms: RMS reprojection error per point, pixels, as OpenCV reports it
(sqrt(sum |reprojected - measured|^2 / N)); rms_per_coordinate: over all 2N
pixel coordinates (rms / sqrt(2)).
residuals: per point |reprojected - measured|, pixels; residuals_xy: (N, 2)
of reprojected - measured. ground_errors: per point, the distance between
the ground point of its measured pixel and its surveyed point, ground unit.
names, values: the fitted values in order ("height", "depression",
"bearing", then "x0", "y0", "f", "roll" as fitted; angles in radians).
std: name -> standard deviation, from the covariance scaled by the residual
variance. correlation, covariance: 2-D arrays in the order of names.
outliers: indices of points whose residual exceeds 4 x the robust scale
(4 px without one). ambiguous: a second, different pose fits within 2x the
cost (alternative is that camera); add points then.)")
      .def_property_readonly("camera", [](const FitResult& r) { return r.camera; },
                             "The fitted Camera.")
      .def_property_readonly("rms", [](const FitResult& r) { return r.rms; },
                             "RMS reprojection error per point, pixels, as OpenCV reports it.")
      .def_property_readonly("rms_per_coordinate",
                             [](const FitResult& r) { return r.rms_per_coordinate; },
                             "RMS over all 2N pixel coordinates, pixels (rms / sqrt(2)).")
      .def_property_readonly("diagnoses", [](const FitResult& r) { return r.diagnoses; },
                             "Where the fit is poor: its likely cause and fix, in words.")
      .def_property_readonly("held", [](const FitResult& r) { return r.held; },
                             "The names of the values held, not fitted.")
      .def_property_readonly("held_values",
                             [](const FitResult& r) { return vector_array(r.held_values); },
                             "The held values in the order of held (angles in radians).")
      .def_property_readonly("residuals", [](const FitResult& r) { return vector_array(r.residuals); },
                             "Per point |reprojected - measured|, pixels (float64 array).")
      .def_property_readonly(
          "residuals_xy",
          [](const FitResult& r) {
            // N comes from residuals, the values from residuals_xy, so the latter must hold
            // exactly 2N numbers with x and y alternating: 3 points need 6. The copy does not
            // check this.
            py::array_t<double> a({static_cast<py::ssize_t>(r.residuals.size()), py::ssize_t{2}});
            std::copy(r.residuals_xy.begin(), r.residuals_xy.end(), a.mutable_data());
            return a;
          },
          "Per point x, y of reprojected - measured, pixels ((N, 2) float64 array).")
      .def_property_readonly("ground_errors",
                             [](const FitResult& r) { return vector_array(r.ground_errors); },
                             "Per point, ground point of the measured pixel against the surveyed "
                             "point, ground unit (float64 array).")
      .def_property_readonly("names", [](const FitResult& r) { return r.names; },
                             "The fitted values' names, in order.")
      .def_property_readonly("values", [](const FitResult& r) { return vector_array(r.values); },
                             "The fitted values in the order of names (angles in radians).")
      .def_property_readonly(
          "std",
          [](const FitResult& r) {
            py::dict d;
            // names and std run in parallel: entry i of one belongs to entry i of the other, and
            // std must be at least as long as names. The dict keeps the order of names.
            for (std::size_t i = 0; i < r.names.size(); ++i) d[py::str(r.names[i])] = r.std[i];
            return d;
          },
          "name -> standard deviation (ground unit, radians, image-plane unit).")
      .def_property_readonly(
          "correlation", [](const FitResult& r) { return square_array(r.correlation, r.names.size()); },
          "Correlation matrix of the fitted values, in the order of names.")
      .def_property_readonly(
          "covariance", [](const FitResult& r) { return square_array(r.covariance, r.names.size()); },
          "Covariance matrix of the fitted values, in the order of names.")
      .def_property_readonly("outliers",
                             [](const FitResult& r) {
                               // pybind11's STL conversion turns the vector into a list of Python
                               // ints, unlike the residuals, which come as an array. The list can
                               // be empty.
                               return std::vector<std::size_t>(r.outliers.begin(), r.outliers.end());
                             },
                             "Indices of the points whose residual is far out.")
      .def_property_readonly("residual_variance", [](const FitResult& r) { return r.residual_variance; },
                             "s^2 that scales the covariance.")
      .def_property_readonly("iterations", [](const FitResult& r) { return r.iterations; },
                             "Iterations of the refinement that gave the result.")
      .def_property_readonly("converged", [](const FitResult& r) { return r.converged; },
                             "Whether the refinement converged.")
      .def_property_readonly("ambiguous", [](const FitResult& r) { return r.ambiguous; },
                             "Whether a second, different pose fits within 2x the cost.")
      .def_property_readonly(
          "alternative",
          [](const FitResult& r) -> py::object {
            // The lambda declares py::object as its return type because its two returns differ,
            // None here and a Camera below. Testing first also keeps the dereference valid.
            if (!r.alternative) return py::none();
            // Casting an lvalue copies it, so the Python Camera stays usable after the FitResult
            // is gone.
            return py::cast(*r.alternative);
          },
          "That second pose's Camera, or None.")
      .def(
          "ground_covariance",
          [](const FitResult& r, double x, double y) {
            // c has to hold four values to fill the 2 x 2 array. Whether they lie by rows or by
            // columns makes no difference, as a covariance matrix is symmetric.
            const auto c = r.ground_covariance(x, y);
            py::array_t<double> a({py::ssize_t{2}, py::ssize_t{2}});
            std::copy(c.begin(), c.end(), a.mutable_data());
            return a;
          },
          "x"_a, "y"_a,
          R"(The 2 x 2 covariance (ground unit squared) of the ground point of pixel (x, y): the pose's covariance plus 1 px on each pixel coordinate, to first order.

Raises ValueError when the pixel does not see the ground.)")
      .def("distance_std", &FitResult::distance_std, "x1"_a, "y1"_a, "x2"_a, "y2"_a,
           R"(Standard deviation, ground unit, of the ground distance between the ground points of pixels (x1, y1) and (x2, y2).

Raises ValueError when a pixel does not see the ground or both see one point.)")
      .def("height_std", &FitResult::height_std, "x_bot"_a, "y_bot"_a, "x_top"_a, "y_top"_a,
           R"(Standard deviation, ground unit, of Camera.height_of for this foot and top.

Raises ValueError when the foot does not see the ground.)")
      .def("__repr__", [](const FitResult& r) {
        // Python's own repr gives the shortest text that reads back as the same number, 0.25 where
        // std::to_string would give 0.250000. A fit of 6 points then shows as <groundcam.FitResult
        // rms=0.25 px, 6 points, converged>.
        return "<groundcam.FitResult rms=" + py::repr(py::float_(r.rms)).cast<std::string>() +
               " px, " + std::to_string(r.residuals.size()) + " points, " +
               (r.converged ? "converged" : "not converged") + (r.ambiguous ? ", ambiguous" : "") + ">";
      });

  m.def(
      "fit_pose",
      [](const groundcam::Intrinsics& intrinsics, const py::handle& points,
         std::optional<bool> fit_position, bool fit_focal, std::optional<bool> fit_roll,
         std::optional<double> height, std::optional<double> robust,
         std::optional<std::array<double, 2>> position, std::optional<double> roll,
         const py::handle& objects, const py::handle& distances, const py::handle& horizon,
         double pixel_sigma) {
        // Copied out of Python first, so the fit works on memory of its own and another Python
        // thread that changes the caller's array meanwhile cannot disturb it.
        const std::vector<ControlPoint> pts = control_points(points);
        FitOptions o;
        // None arrives as an empty optional and stays distinct from False: empty leaves the choice
        // to the fit, False holds the value. fit_focal is a plain bool and has no such third
        // state.
        o.fit_position = fit_position;
        o.fit_focal = fit_focal;
        o.fit_roll = fit_roll;
        // Conversion to std::array of two doubles accepts just a sequence of length 2, so a
        // position of another length fails before this body runs.
        o.position = position;
        o.roll = roll;
        o.height = height;
        o.robust = robust;
        o.pixel_sigma = pixel_sigma;
        // None and an empty list come to the same thing: in both cases o.objects gets no rows and
        // the fit has no evidence of this kind.
        if (!objects.is_none()) {
          const auto v = rows_of(objects, 6,
                                 "fit_pose: objects must be an (N, 6) array of rows x_bot, y_bot, "
                                 "x_top, y_top, height, sigma");
          // The bound is written as i + 6 <= size because the sizes are unsigned: size - 6 would
          // wrap round to a huge number for an empty table. Twelve values give rows at i = 0 and i
          // = 6.
          for (std::size_t i = 0; i + 6 <= v.size(); i += 6)
            o.objects.push_back({v[i], v[i + 1], v[i + 2], v[i + 3], v[i + 4], v[i + 5]});
        }
        if (!distances.is_none()) {
          const auto v = rows_of(distances, 6,
                                 "fit_pose: distances must be an (N, 6) array of rows x1, y1, x2, "
                                 "y2, distance, sigma");
          // Distances have six columns like objects, so the column check cannot tell the two
          // tables apart if a caller swaps them; the meaning rests on the argument's name.
          for (std::size_t i = 0; i + 6 <= v.size(); i += 6)
            o.distances.push_back({v[i], v[i + 1], v[i + 2], v[i + 3], v[i + 4], v[i + 5]});
        }
        // Like the two tables before it, this one is read while the GIL is still held, since
        // rows_of calls numpy.
        if (!horizon.is_none()) {
          const auto v = rows_of(horizon, 3,
                                 "fit_pose: horizon must be an (N, 3) array of rows x, y, sigma");
          for (std::size_t i = 0; i + 3 <= v.size(); i += 3) o.horizon.push_back({v[i], v[i + 1], v[i + 2]});
        }
        // An optional lets the result be built inside the block below and outlive it, without
        // first needing an empty FitResult.
        std::optional<FitResult> r;
        {
          // Nothing in this block may touch a Python object. intrinsics refers to the C++ value
          // inside one, which the arguments of the running call keep alive. If the fit throws, the
          // guard takes the GIL back before pybind11 translates the exception.
          const py::gil_scoped_release nogil;
          r.emplace(groundcam::fit_pose(intrinsics, pts, o));
        }
        // The explicit move is needed because *r is not a plain local variable: returning it as it
        // stands would copy the result with all its vectors.
        return std::move(*r);
      },
      "intrinsics"_a, "points"_a, "fit_position"_a = py::none(), "fit_focal"_a = false,
      "fit_roll"_a = py::none(), "height"_a = py::none(), "robust"_a = py::none(), py::kw_only(),
      "position"_a = py::none(), "roll"_a = py::none(), "objects"_a = py::none(),
      "distances"_a = py::none(), "horizon"_a = py::none(), "pixel_sigma"_a = 1.0,
      R"(Fits the pose of a camera with these intrinsics to ground control points.

points: an (N, 4) array-like (or a sequence of rows) of x, y, Xw, Yw: the
pixel (y UP from the bottom edge: an image row counted from the top is
height - row) and the ground point, site frame, ground unit. Fitted:
height, depression, bearing, and with 4 or more points by default the site
position x0, y0 and the roll (from the intrinsics' roll). fit_position,
fit_roll: True requires that fit, False holds the value (x0, y0 at
position or 0, the roll at roll or the intrinsics' roll); position=(x0, y0),
roll=radians hold those values. fit_focal also fits f. The lens of the
intrinsics (k1, k2, p1, p2, k3) is known. height: the camera height is
known and held. robust: Huber loss of that scale, pixels.
Other evidence, keyword arrays (rows): objects (N, 6) x_bot, y_bot, x_top,
y_top, height, sigma (upright objects of known height); distances (N, 6)
x1, y1, x2, y2, distance, sigma (known ground distances); horizon (N, 3) x,
y, sigma (pixels on the horizon). pixel_sigma: the uncertainty of a pixel
coordinate. Returns a FitResult; its held and held_values say what held.

Raises ValueError saying what to fix for points the fit refuses (fewer than
3, duplicated, all on one line, not finite, ...) and FitError (a
ValueError) when the fit gives no trustworthy camera (it does not converge,
leaves a value undetermined, has a measured pixel that does not see the
ground in front of the fitted camera). The GIL is released during the fit.)");
}

}  // namespace groundcam_python
