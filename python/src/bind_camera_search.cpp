// Camera's iso-line searches.
#include "camera_binding.h"
#include "bind.h"
#include "python_errors.h"

namespace groundcam_python {

using namespace pybind11::literals;
using groundcam::Camera;
using groundcam::Intrinsics;
using groundcam::Pose;

// Adds the two searches to the Camera class the caller passes in. Both lambdas run the same three
// steps: options built with the GIL held, the search without it, the result converted with it held
// again.
void bind_camera_search(py::class_<Camera>& camera) {
  camera
      // ---- Search ------------------------------------------------------------
      .def(
          "search_x",
          [](const Camera& c, double val, long long samples, double tolerance, long long threads) {
            // The tolerance bounds a squared residual: the default 0.001 accepts samples within
            // about 0.032 ground units of the line, since 0.032 squared is about 0.001. The
            // default 1000 samples per side make a grid of 1,000,000 points.
            const groundcam::SearchOptions options = search_options(samples, tolerance, threads);
            // Declared outside the inner block so that it outlives the GIL release.
            groundcam::SearchResult found;
            {
              const py::gil_scoped_release nogil;
              // Nothing here may touch a Python object, because other Python threads can run
              // meanwhile. The guard's destructor takes the GIL back even if the search throws.
              found = c.search_x(val, options);
            }
            return search_result(found);
          },
          "val"_a, py::kw_only(), "samples"_a = 1000, "tolerance"_a = 0.001, "threads"_a = 1,
          R"(Where the ground line Xw = val (site frame, ground unit) runs in the frame.

Returns (x, y): two float64 arrays of equal length, the pixels of a grid of
samples x samples over the frame (both edges included) whose residual
(Xw - val)**2 is below tolerance, thinned, in scan order (x outer, y inner);
both empty when the line misses the frame. A sample without a ground point,
or whose square leaves the double range, is not accepted: no sample raises.
threads: 0 for every CPU the process may run on; the result does not depend on it.
Raises ValueError for fewer than 2 samples or a tolerance that is not
finite. The GIL is released while it runs.)")
      .def(
          "search_y",
          [](const Camera& c, double val, long long samples, double tolerance, long long threads) {
            const groundcam::SearchOptions options = search_options(samples, tolerance, threads);
            groundcam::SearchResult found;
            {
              const py::gil_scoped_release nogil;
              found = c.search_y(val, options);
            }
            // Runs after the block has closed, as building Python arrays needs the GIL.
            return search_result(found);
          },
          "val"_a, py::kw_only(), "samples"_a = 1000, "tolerance"_a = 0.001, "threads"_a = 1,
          "As search_x, for the ground line Yw = val.");
}

}  // namespace groundcam_python
