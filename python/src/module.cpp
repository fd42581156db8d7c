// The extension module groundcam._core: the camera, the pose fit and the
// line tools. It links the camera and fit libraries only (neither has
// library-level state), so importing it reads no environment variable and
// cannot end the interpreter.
#include <pybind11/pybind11.h>

#include <groundcam/fit.h>

#include "bind.h"
#include "python_errors.h"

PYBIND11_MODULE(_core, m) {
  m.doc() =
      "Ground-plane geometry for fixed, tilted cameras: pixels to ground "
      "points and back, object heights, iso-line searches, the pose fit, line "
      "tools.";
  m.attr("__version__") = GROUNDCAM_VERSION;
  groundcam_python::register_translators();
  // Registered after the general translators, so tried before them: a fit
  // that gives no trustworthy camera is FitError, a ValueError.
  pybind11::register_local_exception<groundcam::FitFailed>(m, "FitError", PyExc_ValueError);
  groundcam_python::bind_camera(m);
  groundcam_python::bind_lenses(m);
  groundcam_python::bind_fit(m);
  groundcam_python::bind_opencv(m);
  groundcam_python::bind_geo(m);
  groundcam_python::bind_track(m);
  pybind11::module_ lines = m.def_submodule(
      "lines", "Plane lines: intercept, least-squares fit, intersection.");
  groundcam_python::bind_lines(lines);
}
