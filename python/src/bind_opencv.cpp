// A Camera to and from OpenCV's camera matrix, distortion and pose (rvec,
// tvec) with the ground as the world's Z = 0 plane, and the ground-to-image
// homography: numpy arrays in the shapes OpenCV's Python functions take
// and give, so that cv2.solvePnP's result becomes a Camera and a Camera's
// pose goes to cv2.projectPoints.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <groundcam/camera.h>
#include <groundcam/opencv_pose.h>

#include <array>
#include <string>

#include "arrays.h"
#include "bind.h"

namespace groundcam_python {
namespace {

using namespace pybind11::literals;

// Converts between numpy arrays and the fixed-size std::arrays of groundcam's OpenCV functions.
// Outgoing values are copied into new arrays by array_of; incoming ones go through values_of,
// which checks that they are numeric and how many there are before the library sees them. Matrices
// travel row by row in both directions. The lens model decides how many distortion coefficients
// to_opencv returns, while from_opencv picks the model from the model argument and the number of
// coefficients. Checks on the geometry itself are left to the library.
template <std::size_t N>
py::array_t<double> array_of(const std::array<double, N>& v, std::vector<py::ssize_t> shape) {
  // The product of shape must equal N, as the copy below writes N doubles whatever the shape says;
  // {3, 3} goes with N = 9. The new array is C-ordered, so v is taken as row-major.
  py::array_t<double> a(shape);
  std::copy(v.begin(), v.end(), a.mutable_data());
  return a;
}

// N doubles from an array-like of N elements in any shape (3, (3, 1), (1,
// 3) for a vector; (3, 3) for a matrix), as OpenCV gives them.
template <std::size_t N>
std::array<double, N> values_of(const py::handle& v, const char* what) {
  py::array a;
  try {
    // Lists, tuples and integer arrays are accepted through this conversion. A Python error raised
    // by it is replaced by a TypeError that names the argument.
    a = py::module_::import("numpy").attr("asarray")(v, "dtype"_a = "float64");
  } catch (const py::error_already_set&) {
    throw py::type_error(std::string(what) + " must be an array of " + std::to_string(N) +
                         " numbers");
  }
  // Just the number of elements is compared: a flat array of 9 passes for a matrix as (3, 3) does,
  // while (3, 4) fails with its shape in the message.
  if (static_cast<std::size_t>(a.size()) != N) {
    throw py::value_error(std::string(what) + " must hold " + std::to_string(N) +
                          " numbers, got shape " + py::str(a.attr("shape")).cast<std::string>());
  }
  // ravel flattens in row-major order, so a transposed or strided matrix is still read row by row.
  // d keeps the flattened data alive until the copy into out is done.
  const Doubles d(a.attr("ravel")());
  std::array<double, N> out{};
  std::copy(d.data(), d.data() + N, out.begin());
  return out;
}

}  // namespace

void bind_opencv(py::module_& m) {
  m.def(
      "to_opencv",
      [](const groundcam::Camera& camera) {
        const groundcam::OpenCvCamera o = groundcam::to_opencv(camera);
        py::array_t<double> dist = array_of(o.dist, {5});
        if (o.model == groundcam::LensModel::rational) {
          // OpenCV's order for eight coefficients: the five of dist come first, then the three of
          // dist_rational. from_opencv splits them at the same place, so a round trip keeps each
          // coefficient in its slot.
          const std::array<double, 8> d{o.dist[0], o.dist[1], o.dist[2], o.dist[3], o.dist[4],
                                        o.dist_rational[0], o.dist_rational[1],
                                        o.dist_rational[2]};
          dist = array_of(d, {8});
        } else if (o.model == groundcam::LensModel::fisheye) {
          // The fisheye has no fifth coefficient, so dist[4] is left out here; from_opencv sets it
          // to 0 on the way back.
          dist = array_of(std::array<double, 4>{o.dist[0], o.dist[1], o.dist[2], o.dist[3]}, {4});
        }
        return py::make_tuple(array_of(o.K, {3, 3}), dist, array_of(o.rvec, {3, 1}),
                              array_of(o.tvec, {3, 1}));
      },
      "camera"_a,
      R"(OpenCV's view of the camera: (K, dist, rvec, tvec).

K: the 3 x 3 camera matrix (fx = f / dx, fy = f / dy, cx = u0, cy = height -
v0); dist: k1, k2, p1, p2, k3 (the rational model: its eight coefficients,
for cv2.projectPoints; the fisheye: its four, for cv2.fisheye.projectPoints,
see camera.model); rvec, tvec (3 x 1): the pose of the world in
the camera, the world being the site frame with the ground as its Z = 0
plane and Z up. cv2.projectPoints of ground points (Xw, Yw, 0) with these
gives the camera's pixels as (column, row) with rows down from the top:
(x, height - y).)");
  m.def(
      "from_opencv",
      [](const py::handle& K, const py::handle& dist, const py::handle& rvec,
         const py::handle& tvec, int width, int height, const std::string& model) {
        groundcam::OpenCvCamera o;
        o.K = values_of<9>(K, "K");
        // Used for its size alone, to choose a branch below; the values are read again by
        // values_of under the argument's name.
        const py::array d = py::module_::import("numpy").attr("asarray")(dist, "dtype"_a = "float64");
        // The order of these tests matters. Four values fit both the fisheye and the standard
        // lens, so the fisheye has to be asked for by name and is tested first. An unknown name is
        // refused before any count is looked at. After that, eight values select the rational
        // model even when model is left at "standard", and model = "rational" with five values
        // fails in values_of<8>.
        if (model == "fisheye") {
          o.model = groundcam::LensModel::fisheye;
          const auto four = values_of<4>(dist, "dist (the fisheye's 4 coefficients)");
          o.dist = {four[0], four[1], four[2], four[3], 0};
        } else if (model != "standard" && model != "rational") {
          throw py::value_error("model = '" + model +
                                "' is not a lens model: standard, rational or fisheye");
        } else if (d.size() == 8 || model == "rational") {
          o.model = groundcam::LensModel::rational;
          const auto eight = values_of<8>(dist, "dist (the rational model's 8 coefficients)");
          o.dist = {eight[0], eight[1], eight[2], eight[3], eight[4]};
          o.dist_rational = {eight[5], eight[6], eight[7]};
        } else if (d.size() == 4) {
          // Four values are k1, k2, p1, p2; the missing k3 becomes 0, which leaves that term
          // without effect.
          const auto four = values_of<4>(dist, "dist");
          o.dist = {four[0], four[1], four[2], four[3], 0};
        } else {
          // Five values are taken here, and all remaining counts end here too: twelve coefficients
          // raise ValueError with the shape (12,) in the message.
          o.dist = values_of<5>(dist, "dist (4, 5 or 8 coefficients)");
        }
        o.rvec = values_of<3>(rvec, "rvec");
        o.tvec = values_of<3>(tvec, "tvec");
        o.width = width;
        o.height = height;
        return groundcam::from_opencv(o);
      },
      "K"_a, "dist"_a, "rvec"_a, "tvec"_a, "width"_a, "height"_a, "model"_a = "standard",
      R"(The Camera of OpenCV's camera matrix K (3 x 3, no skew), distortion
(k1, k2, p1, p2[, k3]; 8 values: the rational model; with model="fisheye"
cv2.fisheye's 4), pose rvec, tvec of the world in the camera (the
ground is the world's Z = 0 plane, Z up) and frame size, as cv2.solvePnP
gives them. Raises ValueError naming the value for a skewed K, values that
are not finite, or a camera centre that does not stand above the ground.)");
  m.def(
      "ground_to_image_homography",
      [](const groundcam::Camera& camera) {
        return array_of(groundcam::ground_to_image_homography(camera), {3, 3});
      },
      "camera"_a,
      R"(The 3 x 3 homography K [r1 r2 t] that maps ground points (Xw, Yw, 1) to
OpenCV's pixels w (column, row, 1), w > 0 in front of the camera; without
the lens distortion (the undistorted pixels, for a camera with a lens).)");
  m.def(
      "camera_from_homography",
      [](const groundcam::Intrinsics& intrinsics, const py::handle& H) {
        // H is read row by row, and a wrong count or a non-numeric value raises before the library
        // is called.
        return groundcam::camera_from_homography(intrinsics, values_of<9>(H, "H"));
      },
      "intrinsics"_a, "H"_a,
      R"(The camera of these intrinsics (their roll replaced) whose ground-to-image
homography is H (3 x 3, any scale or sign). Raises ValueError for a singular
H or one that puts the camera's centre on or below the ground.)");
}

}  // namespace groundcam_python
