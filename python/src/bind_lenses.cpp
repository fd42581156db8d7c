// The lens models' terms on Intrinsics and Camera, and the readers and
// exporters of other tools' calibration files (<groundcam/lensfiles.h>).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <groundcam/camera.h>
#include <groundcam/lensfiles.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bind.h"
#include "python_errors.h"

namespace groundcam_python {
namespace {

namespace py = pybind11;
using namespace pybind11::literals;
using groundcam::Camera;
using groundcam::Intrinsics;
using groundcam::LensModel;
namespace lf = groundcam::lensfiles;

// Turns a Python-side name into the enum by comparing it with lens_model_name of each listed
// value, the same function the model properties return, so a name read from a property is accepted
// here. A model left out of this list is refused even if the enum has it.
LensModel model_of(const std::string& name) {
  for (const auto m : {LensModel::standard, LensModel::rational, LensModel::fisheye}) {
    if (name == groundcam::lens_model_name(m)) return m;
  }
  throw py::value_error("model = '" + name +
                        "' is not a lens model: standard, rational or fisheye");
}

// An unknown name comes back from format_of_name as an empty optional and becomes a ValueError
// that quotes it.
lf::Format format_of(const std::string& name) {
  const std::optional<lf::Format> f = lf::format_of_name(name);
  if (!f) {
    throw py::value_error("format = '" + name + "' is not one of opencv, ros, kalibr, colmap");
  }
  return *f;
}

std::string file_system_path(const py::object& path) {
  // os.fsencode accepts str, bytes and os.PathLike and raises TypeError for anything else. Its
  // bytes are copied unchanged into the std::string, so names that are not valid UTF-8 survive.
  const std::string p = py::module_::import("os").attr("fsencode")(path).cast<std::string>();
  // A std::string can hold a NUL, but a C file call would stop at it and open a different, shorter
  // name.
  if (p.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
  return p;
}

// A reader's std::runtime_error as OSError (FileNotFoundError,
// IsADirectoryError) when the file itself cannot be read, ValueError when
// its content is refused.
template <class Read>
auto reading(const std::string& path, Read read) -> decltype(read()) {
  // Only std::runtime_error is translated; other exceptions pass through. py::value_error derives
  // from it, so a refusal by format_of inside the callable is caught here too and leaves as a
  // ValueError with the same text.
  try {
    return read();
  } catch (const std::runtime_error& e) {
    const std::string m = e.what();
    // The kind of failure is known only from the message text, so this prefix and the phrases
    // below must match the wording the readers use. For path a.yaml, the message 'a.yaml': no such
    // file loses its first 10 characters, and the rest selects FileNotFoundError.
    const std::string prefix = "'" + path + "': ";
    // The default holds for a message without the prefix and for one whose remainder matches none
    // of the phrases.
    PyObject* type = PyExc_ValueError;
    // rfind with position 0 can match only at the start, so this is a starts-with test.
    if (m.rfind(prefix, 0) == 0) {
      // A view into m, which stays alive and unchanged while it is used.
      const std::string_view what = std::string_view(m).substr(prefix.size());
      if (what.rfind("no such file", 0) == 0) type = PyExc_FileNotFoundError;
      if (what.rfind("is not a regular file", 0) == 0) type = PyExc_OSError;
      if (what.rfind("cannot be", 0) == 0) type = PyExc_OSError;
    }
    // The full message is kept, path included. The Python error has to be set before the throw,
    // because error_already_set picks up the pending one.
    set_error(type, m);
    throw py::error_already_set();
  }
}

}  // namespace

// Extends classes that already exist, so Intrinsics and Camera must be registered on the module
// first; otherwise the attribute lookup raises AttributeError.
void bind_lenses(pybind11::module_& m) {
  // reinterpret_borrow takes a new reference without checking the type, and the properties below
  // are added to that same Python class.
  auto intrinsics = py::reinterpret_borrow<py::class_<Intrinsics>>(m.attr("Intrinsics"));
  intrinsics
      .def_property_readonly("k4", [](const Intrinsics& i) { return i.k4; },
                             "Rational: the denominator's first term; fisheye: theta^8's term.")
      .def_property_readonly("k5", [](const Intrinsics& i) { return i.k5; },
                             "Rational: the denominator's second term.")
      .def_property_readonly("k6", [](const Intrinsics& i) { return i.k6; },
                             "Rational: the denominator's third term.")
      .def_property_readonly(
          "model", [](const Intrinsics& i) { return groundcam::lens_model_name(i.model); },
          "The lens model: 'standard', 'rational' or 'fisheye'.");
  // Camera repeats the four properties by reading them through intrinsics(), so both classes give
  // the same values for the same lens.
  auto camera = py::reinterpret_borrow<py::class_<Camera>>(m.attr("Camera"));
  camera
      .def_property_readonly("k4", [](const Camera& c) { return c.intrinsics().k4; },
                             "Rational: the denominator's first term; fisheye: theta^8's term.")
      .def_property_readonly("k5", [](const Camera& c) { return c.intrinsics().k5; },
                             "Rational: the denominator's second term.")
      .def_property_readonly("k6", [](const Camera& c) { return c.intrinsics().k6; },
                             "Rational: the denominator's third term.")
      .def_property_readonly(
          "model", [](const Camera& c) { return groundcam::lens_model_name(c.intrinsics().model); },
          "The lens model: 'standard', 'rational' or 'fisheye'.");

  m.def(
      "read_intrinsics",
      [](const py::object& path, const std::optional<std::string>& format,
         const std::optional<std::string>& model, const std::optional<std::string>& camera) {
        // The path is converted first, so a bad path argument is reported before a bad model or
        // format.
        const std::string p = file_system_path(path);
        lf::ReadOptions o;
        o.model_option = "model=";  // how a refusal asks for them
        o.camera_option = "camera=";
        // An unknown model name raises here, before the file is touched. When the argument is
        // None, the option keeps its ReadOptions default.
        if (model) o.model = model_of(*model);
        if (camera) o.camera = *camera;
        // The callable runs before reading returns, so capturing the locals by reference is sound.
        // Detection and reading share the one wrapper and therefore report a missing file in the
        // same way.
        return reading(p, [&] {
          // A given format skips detection, and a misspelt one is refused before the file is
          // opened.
          const lf::Format f = format ? format_of(*format) : lf::detect(p);
          return lf::read(f, p, o);
        });
      },
      "path"_a, py::kw_only(), "format"_a = py::none(), "model"_a = py::none(),
      "camera"_a = py::none(),
      R"(The Intrinsics of another tool's calibration file, with its lens model.

format: "opencv" (cv::FileStorage YAML, XML or JSON), "ros" (camera_info
YAML), "kalibr" (camchain.yaml) or "colmap" (cameras.txt); None: by the
file's content. model: for an OpenCV file that does not name its model
(cv::fisheye::calibrate's, 4 values in a column, is refused without
model="fisheye"); a file of another model is refused. camera: Kalibr's camera name (cam0,
cam1, ...) or COLMAP's camera id, as a str; None: the file's only camera.
The roll is 0 (the other tools keep it in the pose). Raises
FileNotFoundError or OSError when the file cannot be read, ValueError
naming the file and the problem when it is refused (a lens model that is
not read, a value that is not a number, a size out of range, ...).)");

  m.def(
      "detect_format",
      [](const py::object& path) {
        const std::string p = file_system_path(path);
        // The explicit std::string fixes the callable's return type, which reading takes over as
        // its own, and pybind11 turns it into a str.
        return reading(p, [&] { return std::string(lf::format_name(lf::detect(p))); });
      },
      "path"_a,
      R"(The format of a calibration file by its content: "opencv", "ros", "kalibr"
or "colmap". Raises as read_intrinsics does when it cannot be read.)");

  // Only builds text and takes no path, so it does not go through reading; saving the result is
  // left to the caller.
  m.def(
      "opencv_text", [](const Intrinsics& in) { return lf::opencv_text(in); }, "intrinsics"_a,
      R"(The text of a cv::FileStorage YAML file of the intrinsics (camera_matrix,
distortion_model, distortion_coefficients, the frame size), which OpenCV and
read_intrinsics read back to the same values. The roll is not written.
Raises ValueError for intrinsics no Camera has.)");

  // The named lambda parameter lets pybind11 take camera_name by keyword, with camera as the name
  // when none is given.
  m.def(
      "ros_text",
      [](const Intrinsics& in, const std::string& camera_name) {
        return lf::ros_text(in, camera_name);
      },
      "intrinsics"_a, "camera_name"_a = "camera",
      R"(The text of a ROS camera_info YAML file of the intrinsics (plumb_bob,
rational_polynomial or equidistant). Raises ValueError for intrinsics no
Camera has, or a camera name other than letters, digits and _ - / .)");
}

}  // namespace groundcam_python
