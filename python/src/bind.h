// The areas of the module, each defined in its own file.
#pragma once

#include <pybind11/pybind11.h>

namespace groundcam_python {

// Intrinsics, Pose and Camera.
void bind_camera(pybind11::module_& m);

// The lens models' terms on Intrinsics and Camera; the readers and
// exporters of other tools' calibration files (after bind_camera).
void bind_lenses(pybind11::module_& m);

// fit_pose and FitResult.
void bind_fit(pybind11::module_& m);

// The exchange with OpenCV: to_opencv, from_opencv, the homography.
void bind_opencv(pybind11::module_& m);

// Site and the GeoJSON helpers.
void bind_geo(pybind11::module_& m);

// The line tools: get_b, linear_regression, find_intersection.
void bind_lines(pybind11::module_& m);

// The tracker over columns (groundcam.tracks).
void bind_track(pybind11::module_& m);

}  // namespace groundcam_python
