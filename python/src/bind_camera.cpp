// Intrinsics, Pose and Camera: immutable values, vectorised over numpy
// arrays, and the top view's remap arrays. The work runs in the camera
// library's own batches (or, where it has none, the same per-element call
// on the same threads) with the GIL released.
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
#include "camera_binding.h"
#include "bind.h"
#include "python_errors.h"

namespace groundcam_python {
// Registers Intrinsics and Pose before Camera, because pybind11 writes the Python names of
// argument and return types into a method's signature when the method is defined, and a type not
// yet registered would show up there under its C++ name. The three classes have no setters. Each
// gives equality, hash and pickling from its values, so a new field has to be added to the
// constructor, the state tuple and the comparison together.
void bind_camera(py::module_& m) {
  // ---- Intrinsics ----------------------------------------------------------
  py::class_<Intrinsics>(m, "Intrinsics", R"(What the lens and the sensor contribute; immutable.

Pixels (x, y): x to the right from the left edge, y UPWARD from the bottom
edge of the width x height frame (image libraries count rows down from the
top: row = height - y). The image-plane unit of f, dx, dy cancels out of
every result.)")
      .def(py::init([](double u0, double v0, double f, double dx, double dy,
                       long long width, long long height, double roll, double k1, double k2,
                       double p1, double p2, double k3, double k4, double k5, double k6,
                       const std::string& model) {
             // The sides are taken as long long, so an int too large for an int still reaches
             // frame_side together with the argument's name, where an int parameter would make
             // pybind11 refuse the whole call with a general TypeError.
             Intrinsics in = with_lens(Intrinsics{u0, v0, f, dx, dy, frame_side("width", width),
                                                  frame_side("height", height)},
                                       roll, k1, k2, p1, p2, k3);
             // with_lens takes roll and the five standard terms; the remaining terms and the model
             // are set on its result, here as in the Camera constructor and in _camera_from_state.
             in.k4 = k4;
             in.k5 = k5;
             in.k6 = k6;
             in.model = lens_model_of(model);
             return in;
           }),
           "u0"_a, "v0"_a, "f"_a, "dx"_a, "dy"_a, "width"_a = 1280, "height"_a = 960,
           "roll"_a = 0.0, "k1"_a = 0.0, "k2"_a = 0.0, "p1"_a = 0.0, "p2"_a = 0.0, "k3"_a = 0.0,
           "k4"_a = 0.0, "k5"_a = 0.0, "k6"_a = 0.0, "model"_a = "standard",
           R"(Intrinsics from the principal point (u0, v0) in pixels (v0 up from the
bottom edge), the focal length f and the pixel pitch dx, dy (image-plane
unit per pixel), and the frame size in pixels. Values are checked when a
Camera is made from them.

roll: the camera's turn about its optical axis, radians: its picture is
that of the level camera turned counterclockwise on screen by roll about
the principal point. k1, k2, p1, p2, k3: lens distortion, the standard
five-term model of image libraries (OpenCV's, in its order) on the
normalised coordinates x_n = (x - u0) * dx / f, y_n = (v0 - y) * dy / f of
the rolled camera. Each 0 by default: no roll, no distortion. model: the
lens model, "standard" (the default), "rational" (OpenCV's rational model:
k4, k5, k6 its denominator's terms) or "fisheye" (OpenCV's equidistant
fisheye: k1, k2, k3, k4 its theta terms; p1, p2, k5, k6 must be 0).)")
      .def_static("from_pixels", &Intrinsics::from_pixels, "fx"_a, "fy"_a, "cx"_a,
                  "cy"_a, "width"_a, "height"_a,
                  R"(Intrinsics from an image library's camera matrix: focal lengths fx, fy in
pixels and the principal point (cx, cy) with rows counted down from the top.
Gives f = fx, dx = 1, dy = fx / fy, u0 = cx, v0 = height - cy.)")
      .def_property_readonly("u0", [](const Intrinsics& i) { return i.u0; },
                             "Principal point column, pixels.")
      .def_property_readonly("v0", [](const Intrinsics& i) { return i.v0; },
                             "Principal point row, pixels, up from the bottom edge.")
      .def_property_readonly("f", [](const Intrinsics& i) { return i.f; },
                             "Focal length, image-plane unit.")
      .def_property_readonly("dx", [](const Intrinsics& i) { return i.dx; },
                             "Horizontal pixel pitch, image-plane unit per pixel.")
      .def_property_readonly("dy", [](const Intrinsics& i) { return i.dy; },
                             "Vertical pixel pitch, image-plane unit per pixel.")
      .def_property_readonly("width", [](const Intrinsics& i) { return i.width; },
                             "Frame width, pixels.")
      .def_property_readonly("height", [](const Intrinsics& i) { return i.height; },
                             "Frame height, pixels.")
      .def_property_readonly("roll", [](const Intrinsics& i) { return i.roll; },
                             "Turn about the optical axis, radians.")
      .def_property_readonly("k1", [](const Intrinsics& i) { return i.k1; },
                             "Radial distortion, first term (of r^2 on normalised coordinates).")
      .def_property_readonly("k2", [](const Intrinsics& i) { return i.k2; },
                             "Radial distortion, second term (of r^4).")
      .def_property_readonly("p1", [](const Intrinsics& i) { return i.p1; },
                             "Tangential distortion, first term.")
      .def_property_readonly("p2", [](const Intrinsics& i) { return i.p2; },
                             "Tangential distortion, second term.")
      .def_property_readonly("k3", [](const Intrinsics& i) { return i.k3; },
                             "Radial distortion, third term (of r^6).")
      .def("__repr__", &intrinsics_repr)
      .def("__eq__", [](const Intrinsics& a, const Intrinsics& b) { return same(a, b); },
           py::is_operator())
      .def("__hash__", [](const Intrinsics& i) { return py::hash(intrinsics_state(i)); })
      .def("__reduce__", [](const py::object& self) {
        // Unpickling calls the class with this tuple as positional arguments, so intrinsics_state
        // must list its items in the order of the constructor's parameters. __hash__ is built from
        // the same tuple. The class is read from the object itself, so an instance of a Python
        // subclass comes back as that subclass.
        return py::make_tuple(self.attr("__class__"), intrinsics_state(self.cast<const Intrinsics&>()));
      });

  // ---- Pose ----------------------------------------------------------------
  py::class_<Pose>(m, "Pose", R"(Where a camera stands and where it looks; immutable.

height: of the camera above the ground, ground unit, positive. depression:
angle of the optical axis below the horizontal, radians in [-pi/2, pi/2]:
pi/2 looks straight down, 0 is a level camera, below 0 it looks up.
bearing: direction of the axis's ground trace, (cos bearing, -sin bearing),
radians in (-pi, pi]. (x0, y0): the site position of the ground point below
the camera, ground unit. The values are checked when a Camera is made from
them.)")
      .def(py::init([](double height, double depression, double bearing, double x0,
                       double y0) { return Pose{height, depression, bearing, x0, y0}; }),
           "height"_a, "depression"_a, "bearing"_a, "x0"_a = 0.0, "y0"_a = 0.0)
      .def_property_readonly("height", [](const Pose& p) { return p.height; },
                             "Camera height above the ground, ground unit.")
      .def_property_readonly("depression", [](const Pose& p) { return p.depression; },
                             "Optical axis below the horizontal, radians.")
      .def_property_readonly("bearing", [](const Pose& p) { return p.bearing; },
                             "Ground direction of the optical axis, radians.")
      .def_property_readonly("x0", [](const Pose& p) { return p.x0; },
                             "Site position of the point below the camera, ground unit.")
      .def_property_readonly("y0", [](const Pose& p) { return p.y0; },
                             "Site position of the point below the camera, ground unit.")
      .def("__repr__", [](const Pose& p) { return "<groundcam.Pose " + pose_text(p, "height") + ">"; })
      .def("__eq__", [](const Pose& a, const Pose& b) { return same(a, b); },
           py::is_operator())
      .def("__hash__", [](const Pose& p) { return py::hash(pose_state(p)); })
      .def("__reduce__", [](const py::object& self) {
        // The same scheme as for Intrinsics: the tuple's order has to be height, depression,
        // bearing, x0, y0, the order of the constructor. Five floats in another order would
        // unpickle without an error into a different pose.
        return py::make_tuple(self.attr("__class__"), pose_state(self.cast<const Pose&>()));
      });

  // ---- Camera --------------------------------------------------------------
  py::class_<Camera> camera(m, "Camera", R"(One fixed, tilted pinhole camera over flat ground; an immutable value.

Any number of threads may share one Camera. Pixels (x, y): x to the right
from the left edge, y UPWARD from the bottom edge. Ground points (Xw, Yw):
site frame, ground unit (the unit of the camera height); seen from above
+Yw is a quarter turn counterclockwise from +Xw. Angles are radians.

A projective camera: every pixel whose line of sight meets the ground in
front of the camera has its ground point, also past straight down (the
ground behind and under the camera) and for a straight-down, level or
upward-looking camera; a ground point in front of the camera has its pixel
(the point below a camera that looks down too: the nadir).

Errors: bad camera values raise ValueError naming the value (a height that
is not positive: the camera must stand above the ground). Where there is no
answer (a line of sight that does not meet the ground in front of the
camera, a point behind the camera, a pixel whose distortion cannot be
undone, a point imaged where the lens folds over, an input that is not
finite, a result beyond the double range) ground_point, pixel and the
vectorised operations give NaN (never an infinity); the _checked forms
raise ValueError naming the input and the reason (OverflowError for a
result beyond the double range), with the library's message. The
vectorised operations never raise for an element.)");

  // The class object stays in a variable because the functions called at the end of bind_camera
  // receive it too.
  camera
      .def(py::init([](double u0, double v0, double f, double dx, double dy,
                       double alpha, double beta, double H, long long width,
                       long long height, double x0, double y0, double roll, double k1,
                       double k2, double p1, double p2, double k3, double k4, double k5,
                       double k6, const std::string& lens_name) {
             // Starts from the reference model and overwrites the twelve values the constructor
             // takes besides the lens. A field of Model that is not assigned here keeps its
             // reference value, so one that is added later needs its own argument and assignment.
             Model model = Model::reference();
             model.u0 = u0;
             model.v0 = v0;
             model.f = f;
             model.dx = dx;
             model.dy = dy;
             model.alpha = alpha;
             model.beta = beta;
             model.H = H;
             model.width = frame_side("width", width);
             model.height = frame_side("height", height);
             model.x0 = x0;
             model.y0 = y0;
             // The tilt angles enter through Model and the lens through Intrinsics, so the camera
             // is made in two steps: first without lens, which turns alpha and beta into a pose,
             // then with the lens at that pose. An exception from this step comes before the lens
             // name is looked at.
             const Camera level(model);
             // Starts from the intrinsics of the level camera, so principal point, focal length,
             // pitch and frame size are not listed a second time.
             Intrinsics lens = with_lens(level.intrinsics(), roll, k1, k2, p1, p2, k3);
             lens.k4 = k4;
             lens.k5 = k5;
             lens.k6 = k6;
             // The second argument is this constructor's keyword for the model, lens; the
             // Intrinsics constructor calls it model and leaves that argument at its default.
             lens.model = lens_model_of(lens_name, "lens");
             // Tested after lens_model_of, so an unknown lens name is refused even when roll and
             // all the terms are 0. Without a lens the first camera already is the answer and the
             // way through from_pose is not taken.
             if (!has_lens(lens)) return level;
             // The same camera with the lens: its pose as the tilt angles
             // gave it (from_pose(intrinsics(), pose()) is that camera).
             return Camera::from_pose(lens, level.pose());
           }),
           py::kw_only(), "u0"_a, "v0"_a, "f"_a, "dx"_a, "dy"_a, "alpha"_a, "beta"_a,
           "H"_a, "width"_a = 1280, "height"_a = 960, "x0"_a = 0.0, "y0"_a = 0.0,
           "roll"_a = 0.0, "k1"_a = 0.0, "k2"_a = 0.0, "p1"_a = 0.0, "p2"_a = 0.0, "k3"_a = 0.0,
           "k4"_a = 0.0, "k5"_a = 0.0, "k6"_a = 0.0, "lens"_a = "standard",
           R"(The camera of the calibration values, as a calibration file gives them.

u0, v0: principal point, pixels (v0 up from the bottom edge). f: focal
length, dx, dy: pixel pitch (image-plane unit, per pixel). alpha, beta: tilt
angles, radians. H: camera height above the ground, ground unit, positive.
width, height: frame size, pixels. x0, y0: site position of the point
below the camera. roll (radians), k1..k6 and lens (the lens model:
"standard", "rational" or "fisheye"), named as the calibration file's keys:
the lens, as Intrinsics takes them (0 and "standard" by default). A lens
model not among those is refused by name. Raises ValueError naming a
value that no camera can have (H not positive: the camera must stand above
the ground).)")
      .def_static("reference", [] { return Camera(Model::reference()); },
                  "The product's reference camera (ground unit: centimetre).")
      .def_static(
          "from_file",
          [](const py::object& path) {
            // A std::string carries its length, so a null byte inside the name can still be found
            // here; a C string would simply end at it and a different file could be opened.
            const std::string p = file_system_path(path);
            // As open() does: the system would read the name only up to it.
            if (p.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
            return reading_calibration(p, [&] { return Camera::from_file(p); });
          },
          "path"_a,
          R"(The camera of a calibration file (path: str, bytes or os.PathLike).

Raises OSError (FileNotFoundError, PermissionError, IsADirectoryError where
that is the cause) when the file cannot be read, ValueError when it is
malformed or its values are refused (a height H that is not positive among
them), naming the file.)")
      .def_static(
          "from_pose",
          [](const Intrinsics& intrinsics, double height, double depression,
             double bearing, double x0, double y0) {
            // Pose is filled by position with five doubles in a row, where a swap would compile
            // silently. For the same reason Python callers must name these arguments: whatever
            // follows intrinsics is keyword-only.
            return Camera::from_pose(intrinsics, Pose{height, depression, bearing, x0, y0});
          },
          "intrinsics"_a, py::kw_only(), "height"_a, "depression"_a, "bearing"_a,
          "x0"_a = 0.0, "y0"_a = 0.0,
          R"(A camera from its intrinsics and pose, taken as given.

height: above the ground, ground unit, positive. depression: optical axis
below the horizontal, radians in [-pi/2, pi/2] (pi/2: straight down, 0:
level, below 0: looking up). bearing: ground direction of the axis,
(cos bearing, -sin bearing), radians in (-pi, pi]. x0, y0: site position of
the point below the camera. The roll and the lens distortion are those of
the intrinsics. Raises ValueError naming a refused value (a height that is
not positive: the camera must stand above the ground).)")
      .def_property_readonly("intrinsics", [](const Camera& c) { return c.intrinsics(); },
                             "The Intrinsics.")
      .def_property_readonly("pose", &Camera::pose,
                             "The Pose; from_pose(intrinsics, **pose) is the same camera.")
      .def_property_readonly("u0", [](const Camera& c) { return c.intrinsics().u0; },
                             "Principal point column, pixels.")
      .def_property_readonly("v0", [](const Camera& c) { return c.intrinsics().v0; },
                             "Principal point row, pixels, up from the bottom edge.")
      .def_property_readonly("f", [](const Camera& c) { return c.intrinsics().f; },
                             "Focal length, image-plane unit.")
      .def_property_readonly("dx", [](const Camera& c) { return c.intrinsics().dx; },
                             "Horizontal pixel pitch, image-plane unit per pixel.")
      .def_property_readonly("dy", [](const Camera& c) { return c.intrinsics().dy; },
                             "Vertical pixel pitch, image-plane unit per pixel.")
      .def_property_readonly("width", &Camera::width, "Frame width, pixels.")
      .def_property_readonly("height", &Camera::height, "Frame height, pixels.")
      .def_property_readonly("H", [](const Camera& c) { return c.pose().height; },
                             "Camera height above the ground, ground unit.")
      .def_property_readonly("depression", [](const Camera& c) { return c.pose().depression; },
                             "Optical axis below the horizontal, radians.")
      .def_property_readonly("bearing", [](const Camera& c) { return c.pose().bearing; },
                             "Ground direction of the optical axis, radians.")
      .def_property_readonly("x0", [](const Camera& c) { return c.pose().x0; },
                             "Site position of the point below the camera, ground unit.")
      .def_property_readonly("y0", [](const Camera& c) { return c.pose().y0; },
                             "Site position of the point below the camera, ground unit.")
      .def("alpha", &Camera::alpha,
           R"(Tilt angle alpha = atan(tan(depression) / sin(bearing)), radians.

Raises ValueError when the tilt angles cannot express the pose: a bearing
of 0 or outside (-pi/2, pi/2), a depression not in (0, pi/2).)")
      .def("beta", &Camera::beta,
           R"(Tilt angle beta = atan(cos(bearing) / tan(depression)), radians.

Raises ValueError as alpha() does.)")
      .def_property_readonly("roll", [](const Camera& c) { return c.intrinsics().roll; },
                             "Turn about the optical axis, radians.")
      .def_property_readonly("k1", [](const Camera& c) { return c.intrinsics().k1; },
                             "Radial distortion, first term.")
      .def_property_readonly("k2", [](const Camera& c) { return c.intrinsics().k2; },
                             "Radial distortion, second term.")
      .def_property_readonly("p1", [](const Camera& c) { return c.intrinsics().p1; },
                             "Tangential distortion, first term.")
      .def_property_readonly("p2", [](const Camera& c) { return c.intrinsics().p2; },
                             "Tangential distortion, second term.")
      .def_property_readonly("k3", [](const Camera& c) { return c.intrinsics().k3; },
                             "Radial distortion, third term.")
      .def_property_readonly("has_lens", &Camera::has_lens,
                             "True when the camera has roll or distortion.")
      .def(
          "horizon_y",
          [](const Camera& c, const py::object& x, long long threads) -> py::object {
            // None stands for a call without x and selects the overload without a column, which
            // gives a single float; threads is not read in that case. The lambda names py::object
            // as its return type because the other path gives a float or an array.
            if (x.is_none()) return py::cast(c.horizon_y());
            const Broadcast b = broadcast("horizon_y", {{"x", x}});
            // Both the input and the thread count are checked before the output is allocated, so a
            // text array or threads = -1 raises without any work done.
            const unsigned n = thread_count(threads);
            Doubles rows = output<double>(b);
            // The pointers are taken while the GIL is held. The loop below runs without it and
            // must touch no Python object, just these pointers and the camera; b and rows live
            // until the function returns and keep the memory valid.
            double* out = rows.mutable_data();
            const double* xs = b.arrays[0].data();
            // Two levels of ranges: between_signals hands out stretches of the whole array, and
            // in_blocks divides one stretch among the threads, counting from 0 within it. Hence
            // the index from + begin. With threads = 2 a stretch is 2 * 262144 = 524288 elements,
            // so 600000 columns run as [0, 524288) and [524288, 600000), and the second stretch's
            // block that begins at 0 writes out[524288] first. Without the offset it would
            // overwrite the first stretch. An empty array runs no stretch at all.
            between_signals(b.size, n, [&](std::size_t from, std::size_t to) {
              in_blocks(to - from, n, [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = from + begin; i < from + end; ++i) {
                  try {
                    // The single-column overload reports a column without a horizon by throwing,
                    // which a batch must not pass on to its caller.
                    out[i] = c.horizon_y(xs[i]);
                  } catch (...) {
                    // Caught for each element and not around the loop, since an exception that
                    // left the loop would leave the rest of the block unwritten, and the output
                    // array starts uninitialised. The handler stores a number and calls nothing of
                    // Python, as the GIL is not held here.
                    out[i] = kNaN;
                  }
                }
              });
            });
            // x = 5.0 and a 0-d array give a float; x = [5.0] has one dimension and gives an array
            // of one element.
            return result(b, rows);
          },
          "x"_a = py::none(), py::kw_only(), "threads"_a = 0,
          (std::string(R"(The horizon, pixels (y up from the bottom edge).

horizon_y(): the horizon row of the camera turned level and without lens,
y = v0 + f * tan(depression) / dy; without roll and lens, rows below it see
the ground. horizon_y(x): the row at which the horizon crosses column x,
through the roll (which tilts it) and the distortion (which bends it); x a
number or an array of any shape, giving a float or a float64 array of that
shape, NaN where the horizon does not cross the column (a quarter-turn
roll, or far outside the frame of a strong lens).)") + kThreadsDoc).c_str())

      // ---- One point, raising ------------------------------------------------
      .def("ground_point", &Camera::ground_point, "x"_a, "y"_a,
           R"(The ground point (Xw, Yw), site frame, seen by pixel (x, y), through the lens.

Where the pixel's line of sight meets the ground in front of the camera
(past straight down too). (nan, nan) where it has none: the line of sight
does not meet the ground in front of the camera (on or above the horizon),
the distortion cannot be undone, the pixel is not finite, or the point lies
beyond the double range. Never raises.)")
      .def("ground_point_checked", &Camera::ground_point_checked, "x"_a, "y"_a,
           R"(As ground_point, but raises where there is no ground point.

ValueError naming the pixel and the reason: the line of sight does not
meet the ground in front of the camera, the lens distortion cannot be
undone there, or the pixel is not a finite position. OverflowError when
the point lies beyond the double range (a pixel next to the horizon).)")
      .def("pixel", &Camera::pixel, "Xw"_a, "Yw"_a,
           R"(The sub-pixel position (x, y) at which the ground point (Xw, Yw), site frame, is seen, through the lens.

Not clipped to the frame; the point below a camera that looks down has
its pixel, the nadir. (nan, nan) where the point has no image: not in front of the camera,
imaged where the lens folds over, not finite, or its pixel beyond the
double range. Never raises.)")
      .def("pixel_checked", &Camera::pixel_checked, "Xw"_a, "Yw"_a,
           R"(As pixel, but raises where the point has no image.

ValueError naming the point and the reason: not in front of the camera,
imaged where the lens folds over (its pixel is also the image of another
direction), or not a finite position. OverflowError when the pixel lies
beyond the double range.)")
      .def("residual_x", &Camera::residual_x, "x"_a, "y"_a, "val"_a,
           "(Xw - val)**2 for the ground point of pixel (x, y), ground unit "
           "squared; nan where the pixel has no ground point. Raises "
           "OverflowError when the square exceeds the double range.")
      .def("residual_y", &Camera::residual_y, "x"_a, "y"_a, "val"_a,
           "(Yw - val)**2 for the ground point of pixel (x, y), ground unit "
           "squared; nan where the pixel has no ground point. Raises "
           "OverflowError when the square exceeds the double range.")

      // ---- Value -------------------------------------------------------------
      .def("__repr__",
           [](const Camera& c) {
             // The pose's height is labelled H, as in the constructor, because height on a Camera
             // is the frame's side in pixels. In a Pose's own text the same value is called
             // height.
             const Intrinsics& i = c.intrinsics();
             return "<groundcam.Camera " + pose_text(c.pose(), "H") + " u0=" + num(i.u0) +
                    " v0=" + num(i.v0) + " f=" + num(i.f) + " dx=" + num(i.dx) +
                    " dy=" + num(i.dy) + " width=" + std::to_string(i.width) +
                    " height=" + std::to_string(i.height) + lens_text(i) + ">";
           })
      .def("__eq__",
           [](const Camera& a, const Camera& b) {
             // Compares the intrinsics and the pose and nothing else, so two cameras that differ
             // in their covariance alone are equal. Equal objects must have equal hashes, which is
             // why __hash__ takes camera_value_state and not the camera_state that pickling uses;
             // whatever is added to one of the two has to fit the other.
             return same(a.intrinsics(), b.intrinsics()) && same(a.pose(), b.pose());
           },
           py::is_operator())
      .def("__hash__", [](const Camera& c) { return py::hash(camera_value_state(c)); })
      .def("__reduce__", [](const Camera& c) {
        // The package's Python function of that name, which pickle can name.
        return py::make_tuple(py::module_::import("groundcam").attr("_camera_from_state"),
                              py::make_tuple(camera_state(c)));
      });

  // The top view's value where the ground is not seen, and the largest
  // pixel coordinate it keeps.
  m.attr("TOP_VIEW_UNSEEN") = py::float_(static_cast<double>(groundcam::kTopViewUnseen));
  m.attr("TOP_VIEW_FAR") = py::float_(groundcam::kTopViewFar);

  // What groundcam._camera_from_state, named by pickles, calls; it reads
  // every format written so far.
  m.def(
      "_camera_from_state",
      [](const py::tuple& s) {
        // Tells whether the first item is the integer f. The size is tested first because an empty
        // tuple has no item 0. A bool is an int in Python and True == 1, so without its own test
        // True would pass for format 1; a float 1.0 is refused as well.
        const auto is_format = [&](int f) {
          return s.size() >= 1 && py::isinstance<py::int_>(s[0]) &&
                 !py::isinstance<py::bool_>(s[0]) &&
                 py::reinterpret_borrow<py::object>(s[0]).equal(py::int_(f));
        };
        // A state is a flat tuple whose later formats extend the earlier ones: item 0 the format,
        // 1 to 7 the pinhole intrinsics, 8 to 12 the pose, 13 to 18 roll and the five standard
        // terms, 19 to 21 k4 to k6, 22 the model's name. A covariance adds two items at the end,
        // which makes 25 of the 23 in the lens format.
        const bool lens = is_format(kPickleFormatLens) && (s.size() == 23 || s.size() == 25);
        // The covariance has a format of its own for states without the lens items (19 + 2 = 21),
        // while in the lens format the length alone tells whether it is there.
        const bool with_covariance =
            (is_format(kPickleFormatCovariance) && s.size() == 21) || (lens && s.size() == 25);
        // The names are at this index and the matrix at the next: 19 and 20 in the covariance
        // format, 23 and 24 in the lens format. For states without a covariance the value is not
        // used.
        const std::size_t cov_at = lens ? 23 : 19;  // the covariance's items
        // Format and length have to match as a pair. This is what lets the code below index the
        // tuple without further size checks, so a new format needs its exact length here.
        const bool known = (is_format(1) && s.size() == 13) ||
                           (is_format(kPickleFormat) && s.size() == 19) || with_covariance ||
                           lens;
        // A known format with the wrong length ends here too: a tuple of 12 items that begins with
        // 1 is reported as format 1. An empty tuple has no format to show and is reported as none.
        if (!known) {
          throw py::value_error("Camera: unknown pickled state (format " +
                                (s.size() < 1 ? std::string("none")
                                              : py::repr(s[0]).cast<std::string>()) +
                                ")");
        }
        // Indexed by item number, so the order must follow the tuple's; 23 names cover items 0 to
        // 22. Item 8 is marked as the pose's height because item 7 is the height of the frame.
        static constexpr const char* kNames[] = {
            "format", "u0", "v0", "f", "dx", "dy", "width", "height", "height (pose)",
            "depression", "bearing", "x0", "y0", "roll", "k1", "k2", "p1", "p2", "k3",
            "k4", "k5", "k6", "model"};
        // Builds the exception and returns it, and the caller throws it, so that each check below
        // reads as one throw statement. It can be used for items 0 to 22, those that have a name.
        const auto damaged = [&](std::size_t i, const char* what) {
          std::string shown = py::repr(s[i]).cast<std::string>();
          // Keeps the message short when an item is a huge number or a long string: a text of 61
          // is cut to its first 57 and three dots, 60 in all.
          if (shown.size() > 60) shown = shown.substr(0, 57) + "...";
          return py::value_error("Camera: pickled state of format " +
                                 py::repr(s[0]).cast<std::string>() + ": item " +
                                 std::to_string(i) + " (" + kNames[i] + ") = " + shown + " " +
                                 what);
        };
        // A real number: a float or an int that a double holds.
        const auto number = [&](std::size_t i) {
          // Bool is tested first because it is a subclass of int and would otherwise be read as 0
          // or 1. Strings are refused rather than parsed. The check is about type and range, so a
          // nan passes it and goes on to Camera::from_pose.
          const py::handle v = s[i];
          if (py::isinstance<py::bool_>(v) ||
              !(py::isinstance<py::float_>(v) || py::isinstance<py::int_>(v))) {
            throw damaged(i, "is not a number");
          }
          // PyFloat_AsDouble returns -1 on failure, but -1 is also a valid value, so the error
          // indicator decides: k1 = -1.0 is accepted, while the int 10**400 sets an OverflowError.
          const double d = PyFloat_AsDouble(v.ptr());
          if (d == -1 && PyErr_Occurred()) {
            // The pending error has to go before damaged runs, because that calls repr, and Python
            // code must not be run with an error set.
            PyErr_Clear();
            throw damaged(i, "is out of the double range");
          }
          return d;
        };
        // A frame side: an int that an int holds.
        const auto side = [&](std::size_t i) {
          // Stricter than number: 1280.0 is refused, since a frame side is stored as an int and a
          // float would have to be rounded.
          const py::handle v = s[i];
          if (py::isinstance<py::bool_>(v) || !py::isinstance<py::int_>(v)) {
            throw damaged(i, "is not a whole number of pixels");
          }
          // An int beyond long long sets overflow to 1 or -1 and raises nothing, so there is no
          // Python error to clear.
          int overflow = 0;
          const long long n = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
          // Two limits in turn: 2**70 does not fit a long long and sets overflow, 2**31 fits one
          // but is above INT_MAX. Without the second test the cast below would change the value
          // silently.
          if (overflow != 0 || n < INT_MIN || n > INT_MAX) throw damaged(i, "is out of range");
          return static_cast<int>(n);
        };
        // The items go into the struct by position, so they must follow the order of its members.
        // Braces evaluate from left to right, so with several damaged items the first of them is
        // the one reported.
        Intrinsics in{number(1), number(2), number(3), number(4), number(5), side(6), side(7)};
        // The lengths that get this far are 13, 19, 21, 23 and 25, so this leaves out just format
        // 1, whose cameras have no roll and no distortion and keep the defaults.
        if (s.size() >= 19) {
          in = with_lens(in, number(13), number(14), number(15), number(16), number(17),
                         number(18));
        }
        // Asks for the format and not for the length: a state of 21 items has its covariance at 19
        // and 20, exactly where the lens format keeps k4 and k5.
        if (lens) {
          in.k4 = number(19);
          in.k5 = number(20);
          in.k6 = number(21);
          // Checked before the cast, so that an item of another type is reported by its number and
          // value and not as a general cast error.
          if (!py::isinstance<py::str>(s[22])) throw damaged(22, "is not a lens model's name");
          try {
            // The message for an unknown name is replaced by one that points to the item of the
            // pickled state, since whoever loads a pickle passed no such argument.
            in.model = lens_model_of(s[22].cast<std::string>());
          } catch (const py::value_error&) {
            throw damaged(22, "is not a lens model's name");
          }
        }
        // The state holds the pose and not alpha and beta, because those cannot express every
        // pose, a level or straight-down camera for one. Going through from_pose also puts
        // unpickled values through the same construction as a caller's own.
        const Camera cam = Camera::from_pose(in, Pose{number(8), number(9), number(10),
                                                      number(11), number(12)});
        // The formats without a covariance are complete at this point.
        if (!with_covariance) return cam;
        groundcam::PoseCovariance cov;
        try {
          // The names come first and the numbers after them, as one flat list. Both casts convert
          // the whole list, and a single item of the wrong type makes them throw.
          cov.names = s[cov_at].cast<std::vector<std::string>>();
          cov.matrix = s[cov_at + 1].cast<std::vector<double>>();
        } catch (const py::cast_error&) {
          // The message is written out here because damaged has no names for these items: its
          // table ends at 22, and in the covariance format 19 and 20 would be called k4 and k5.
          throw py::value_error("Camera: pickled state of format " +
                                py::repr(s[0]).cast<std::string>() + ": items " +
                                std::to_string(cov_at) + ", " + std::to_string(cov_at + 1) +
                                " (the covariance) are not its names and numbers");
        }
        // A Camera does not change, so this returns another one that carries the covariance. cov
        // is not needed afterwards and is moved.
        return cam.with_covariance(std::move(cov));
      },
      "state"_a,
      "A Camera from its pickled state (format number first; formats 1 to 4 are read).");
  // The remaining parts of the Camera binding, given the same class object. They come last, when
  // the three value types are registered and can appear in signatures under their Python names.
  bind_camera_batches(camera);
  bind_camera_search(camera);
  bind_camera_top_view(camera);
}

}  // namespace groundcam_python
