// groundcam top view: the remap arrays of a bird's-eye view of the ground,
// for an image library's remap (no image library inside).
//
// The view is north-up in the site frame: output column c, row r (rows
// down) shows the ground point at the centre of its cell,
//   Xw = xmin + (c + 0.5) resolution,  Yw = ymax - (r + 0.5) resolution.
// The maps hold where that point is seen in the photo, in image libraries'
// rows-down pixel coordinates of the camera's frame: map_x = x (column),
// map_y = height - y (row), the convention of camera.h. Where the point has
// no pixel (behind the camera, past the lens's fold) or a coordinate of its
// pixel exceeds kTopViewFar in magnitude, both maps hold kTopViewUnseen,
// which lies outside any photo: a remap with a constant border shows the
// border colour there.
#pragma once

#include <vector>

#include "groundcam/camera.h"
#include "groundcam/camera_export.h"

namespace groundcam {

// The ground shown: Xw from xmin to xmax, Yw from ymin to ymax, site frame.
struct GroundExtent {
  double xmin, xmax, ymin, ymax;
};

// Far outside any frame; the maps are floats, so positions beyond this
// would lose their sub-pixel part anyway.
inline constexpr float kTopViewUnseen = -1.0e6f;
inline constexpr double kTopViewFar = 5.0e5;

// The maps, row after row (index r * width + c).
struct TopViewMaps {
  int width = 0;
  int height = 0;
  std::vector<float> map_x;
  std::vector<float> map_y;
};

// The largest view top_view_maps makes, in output pixels.
inline constexpr double kTopViewMaxPixels = 100e6;

// The view of `extent` at `resolution` ground units per output pixel:
// ceil((xmax - xmin) / resolution) x ceil((ymax - ymin) / resolution)
// pixels, at least 1 x 1. Computed on `threads` threads (0: one for
// every CPU the process may run on); the maps do not depend on it.
// Throws std::invalid_argument naming the value when the extent is not
// finite or empty (xmax <= xmin or ymax <= ymin), its spans exceed the
// double range, the resolution is not a positive finite number, or the
// view would exceed kTopViewMaxPixels.
GROUNDCAM_CAMERA_EXPORT TopViewMaps top_view_maps(const Camera& camera,
                                                  const GroundExtent& extent,
                                                  double resolution,
                                                  unsigned threads = 0);

// The same into `maps`, reusing its storage: a view made again and again
// (every frame of a video, a view that follows the camera) allocates only
// when it grows. Throws as above, `maps` then left as it was.
GROUNDCAM_CAMERA_EXPORT void top_view_maps(const Camera& camera, const GroundExtent& extent,
                                           double resolution, TopViewMaps& maps,
                                           unsigned threads = 0);

}  // namespace groundcam
