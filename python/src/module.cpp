// The extension module groundcam._core: the camera and the line tools.
// It links the camera library only, so importing it reads no environment
// variable and cannot end the interpreter.
#include <pybind11/pybind11.h>

#include "bind.h"
#include "errors.h"

PYBIND11_MODULE(_core, m) {
  m.doc() =
      "Ground-plane geometry for fixed, tilted cameras: pixels to ground "
      "points and back, object heights, iso-line searches, line tools.";
  m.attr("__version__") = GROUNDCAM_VERSION;
  groundcam_python::register_translators();
  groundcam_python::bind_camera(m);
  pybind11::module_ lines = m.def_submodule(
      "lines", "Plane lines: intercept, least-squares fit, intersection.");
  groundcam_python::bind_lines(lines);
}
