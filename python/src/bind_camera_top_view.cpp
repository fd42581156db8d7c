// Camera's top view: the remap arrays of a bird's-eye view.
#include "camera_binding.h"
#include "bind.h"
#include "python_errors.h"

namespace groundcam_python {

using namespace pybind11::literals;
using groundcam::Camera;
using groundcam::Intrinsics;
using groundcam::Pose;

// Adds the call that computes, for each cell of a ground rectangle, where the photo shows it. The
// extent is read from its Python object first, the library then fills both maps with the GIL
// released, and the buffers are finally handed to two arrays of the same shape.
void bind_camera_top_view(py::class_<Camera>& camera) {
  camera
      // ---- Top view ----------------------------------------------------------
      .def(
          "top_view_maps",
          [](const Camera& c, const py::handle& extent, double resolution, long long threads) {
            // Reads a Python object, so it has to come before the GIL is released; from here on
            // the work uses the plain values in e.
            const groundcam::GroundExtent e = ground_extent(extent);
            const unsigned n = thread_count(threads);
            groundcam::TopViewMaps maps;
            {
              const py::gil_scoped_release nogil;
              // For the extent (0, 10, 0, 5) and a resolution of 0.5 the maps have 20 columns and
              // 10 rows, and their first element stands for the ground point (0.25, 4.75).
              maps = groundcam::top_view_maps(c, e, resolution, n);
            }
            // Height goes before width because numpy shapes are (rows, columns). C++ leaves the
            // order of the two arguments open, which does no harm: each moves its own map and
            // merely reads the two sizes.
            return py::make_tuple(map_array(std::move(maps.map_x), maps.height, maps.width),
                                  map_array(std::move(maps.map_y), maps.height, maps.width));
          },
          "extent"_a, "resolution"_a, py::kw_only(), "threads"_a = 0,
          (std::string(R"(The remap arrays (map_x, map_y) of a bird's-eye view of the ground seen by this camera.

extent: (xmin, xmax, ymin, ymax), the ground shown, site frame, ground
unit. resolution: ground units per output pixel. The view has
ceil((xmax - xmin) / resolution) columns and ceil((ymax - ymin) /
resolution) rows (at least 1 x 1), north up: output column c, row r (rows
counted down from the top) shows the ground point at the centre of its
cell, Xw = xmin + (c + 0.5) * resolution, Yw = ymax - (r + 0.5) *
resolution.

Returns two float32 arrays of shape (rows, columns): where that point is
seen in the photo, in image libraries' rows-down pixel coordinates, map_x =
x (the column) and map_y = height - y (the row), as Camera.pixels gives x,
y. Make the view of a photo with

    top = cv2.remap(photo, map_x, map_y, cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT)

Where the point has no pixel (not in front of the camera, imaged where the
lens folds over) or a coordinate of its pixel exceeds TOP_VIEW_FAR (5e5) in
magnitude, both maps hold TOP_VIEW_UNSEEN (-1e6), outside any photo, so the
constant border's colour shows there. (float32 keeps no sub-pixel part so
far out.)

Raises ValueError naming the value for an extent that is not four finite
numbers with xmin < xmax and ymin < ymax (or whose spans exceed the double
range), a resolution that is not a positive number, or a view of more than
100 million pixels.)") + kThreadsDoc).c_str());
}

}  // namespace groundcam_python
