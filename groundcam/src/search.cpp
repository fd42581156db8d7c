// The iso-line search on the loaded camera: the camera library's search on
// the loaded terms, over the 1280 x 960 frame with the product's grid.
#include "groundcam/groundcam.h"
#include "search.h"
#include "chain.h"

namespace groundcam {
namespace {

template <detail::Coordinate C>
SearchResult search(double val, double (*residual)(double, double, double)) {
  // The failures that do not depend on the sample (f = 0, tilt angles with
  // a zero tangent, ...) raise at the very first sample, (0, 0), in the
  // order the residual meets them.
  residual(0, 0, val);
  const detail::Angles a = detail::axis_angles(alpha, beta);
  return detail::iso_line_search({u0, v0, dx, dy, f, H, a.seta, a.gamma}, C,
                                 val, 0, 1280, 960, SearchOptions{});
}

}  // namespace

SearchResult calc_zeros_xto0(double val) {
  return search<detail::Coordinate::Xw>(val, equations_xto0);
}

SearchResult calc_zeros_yto0(double val) {
  return search<detail::Coordinate::Yw>(val, equations_yto0);
}

Camera loaded_camera() { return Camera(model); }

}  // namespace groundcam
