// The line tools of gradekit. Their source is compiled into this module
// (gradekit's library itself loads the camera parameters when it is loaded,
// which this module must never do); the same source and flags give the same
// bits.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <gradekit/gradekit.h>

#include <span>

#include "arrays.h"
#include "bind.h"

namespace groundcam_python {

using namespace pybind11::literals;

// Adds three line functions to the module it is given. Array arguments pass through
// one_dimensional, which yields double arrays, and the library reads those arrays through spans,
// so each array must outlive the call that uses its span. Rules on lengths and on degenerate lines
// are left to gradekit, whose exceptions pass through these lambdas untouched.
void bind_lines(py::module_& m) {
  // Bound directly, without a lambda, as it takes plain numbers. For x = 2, y = 7, k = 3 the
  // intercept is 7 - 2 * 3 = 1.
  m.def("get_b", &gradekit::get_b, "x"_a, "y"_a, "k"_a,
        R"(The intercept b = y - x * k of the line of slope k through (x, y).

Never raises.)");

  m.def(
      "linear_regression",
      [](const py::object& x, const py::object& y) {
        const Doubles xs = one_dimensional("linear_regression", "x", x);
        const Doubles ys = one_dimensional("linear_regression", "y", y);
        const std::span<const double> sx(xs.data(), static_cast<std::size_t>(xs.size()));
        const std::span<const double> sy(ys.data(), static_cast<std::size_t>(ys.size()));
        // Declared after the arrays, so it is destroyed before them: the GIL is held again when xs
        // and ys drop their Python references and when the result is turned into a Python object.
        const py::gil_scoped_release nogil;
        return gradekit::linear_regression(sx, sy);
      },
      "x"_a, "y"_a,
      R"(The least-squares line of y on x: (slope, intercept, abs(r)).

x, y: one-dimensional sequences or arrays of equal length. r is the
correlation coefficient limited to [-1, 1], 0 when all y are equal; the sign
of the relation is in the slope. The centred moments are divided by n.

Raises ValueError for empty inputs, different lengths, a single point or
points that all share one x; ZeroDivisionError when a moment divided by
underflows to 0; OverflowError when a sum, square or moment of finite
samples exceeds the double range. Non-finite samples give NaN results.)");

  m.def(
      "find_intersection",
      [](const py::object& line1, const py::object& line2) {
        const Doubles l1 = one_dimensional("find_intersection", "line1", line1);
        const Doubles l2 = one_dimensional("find_intersection", "line2", line2);
        // Each span carries its array's real size, so a line of two or four values reaches the
        // library as such. Lines (1, 0, -2) and (0, 1, -3) have the determinant 1 * 1 - 0 * 0 = 1
        // and meet at (2, 3).
        return gradekit::find_intersection(
            std::span<const double>(l1.data(), static_cast<std::size_t>(l1.size())),
            std::span<const double>(l2.data(), static_cast<std::size_t>(l2.size())));
      },
      "line1"_a, "line2"_a,
      R"(The point (x, y) where the lines A1 x + B1 y + C1 = 0 and A2 x + B2 y + C2 = 0 meet.

line1, line2: the three values (A, B, C) of each line. Returns None when
A1 * B2 - A2 * B1 is exactly 0 (parallel or identical lines); there is no
tolerance. Raises ValueError when a line does not hold exactly three values.)");
}

}  // namespace groundcam_python
