// The top view's remap arrays: each output cell's ground point through the
// camera, row by row on threads.
#include "groundcam/top_view.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "blocks.h"
#include "error_text.h"
#include "lens.h"
#include "projective.h"
#include "vector_clones.h"

namespace groundcam {
namespace {

using groundcam_internal::num;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

[[noreturn]] void refuse(const std::string& what) {
  throw std::invalid_argument("top_view_maps: " + what);
}

}  // namespace

namespace {

// One output row of a camera without distortion, written for the
// vectoriser: no branches, a missing depth NaN (no division by zero), and a
// NaN or far pixel fails the range test. Camera-frame coordinates are
// affine in Xw along the row: c = a X + b.
GROUNDCAM_VECTOR_CLONES
void plain_row(const detail::Terms& t, double u0, double v0, double rows, double x_first,
               double resolution, double x0, double bx, double by, double bz,
               float* __restrict mx, float* __restrict my, std::size_t width) {
  const double a0 = t.a[0], r0 = t.r[0], d0 = t.d[0], fx = t.fx, fy = t.fy;
  // An int index: its conversion to double has a vector form (a width is
  // at most kTopViewMaxPixels, far inside the int range).
  const int n = static_cast<int>(width);
  for (int c = 0; c < n; ++c) {
    const double X = (x_first + (static_cast<double>(c) + 0.5) * resolution) - x0;
    const double cz = a0 * X + bz;
    const double inv = 1 / (cz > 0 ? cz : kNaN);
    const double col = u0 + ((r0 * X + bx) * inv) * fx;
    const double row = rows - (v0 - ((d0 * X + by) * inv) * fy);
    // A NaN fails both tests; -1e6 converts to the float kTopViewUnseen exactly.
    const bool ok = (std::fabs(col) <= kTopViewFar) & (std::fabs(row) <= kTopViewFar);
    mx[c] = static_cast<float>(ok ? col : double(kTopViewUnseen));
    my[c] = static_cast<float>(ok ? row : double(kTopViewUnseen));
  }
}

}  // namespace

TopViewMaps top_view_maps(const Camera& camera, const GroundExtent& e, double resolution,
                          unsigned threads) {
  TopViewMaps m;
  top_view_maps(camera, e, resolution, m, threads);
  return m;
}

void top_view_maps(const Camera& camera, const GroundExtent& e, double resolution,
                   TopViewMaps& m, unsigned threads) {
  for (const double v : {e.xmin, e.xmax, e.ymin, e.ymax}) {
    if (!std::isfinite(v)) refuse("the extent's bound " + num(v) + " is not a finite number");
  }
  if (!(e.xmax > e.xmin) || !(e.ymax > e.ymin)) {
    refuse("the extent " + num(e.xmin) + ", " + num(e.xmax) + ", " + num(e.ymin) + ", " +
           num(e.ymax) + " is empty: it needs xmin < xmax and ymin < ymax");
  }
  const double span_x = e.xmax - e.xmin, span_y = e.ymax - e.ymin;
  if (!std::isfinite(span_x) || !std::isfinite(span_y)) {
    refuse("the extent's width or height exceeds the double range");
  }
  if (!std::isfinite(resolution) || !(resolution > 0)) {
    refuse("resolution = " + num(resolution) + " must be a positive number");
  }
  const double w = std::ceil(span_x / resolution), h = std::ceil(span_y / resolution);
  if (!(w * h <= kTopViewMaxPixels)) {
    refuse("the view would be " + num(w) + " x " + num(h) +
           " pixels, more than the limit of " + num(kTopViewMaxPixels) +
           ": choose a coarser resolution or a smaller extent");
  }
  m.width = std::max(1, static_cast<int>(w));
  m.height = std::max(1, static_cast<int>(h));
  const std::size_t width = static_cast<std::size_t>(m.width);
  m.map_x.resize(width * static_cast<std::size_t>(m.height));
  m.map_y.resize(m.map_x.size());

  const detail::Terms& t = camera.terms_;
  const Intrinsics& in = camera.intrinsics_;
  const double rows = in.height;
  const bool distorted = camera.distorted_;
  const detail::Lens lens = detail::lens_of(in, camera.cos_roll_, camera.sin_roll_, t.fold_r2);
  const double x0 = camera.x0_, y0 = camera.y0_;
  const detail::View<double> v = detail::view_of(t, in, camera.H_, x0, y0);
  // Along an output row Yw is fixed: the camera-frame coordinates are
  // affine in Xw, c = a X + b with X = Xw - x0; the row's b is computed once.
  detail::in_blocks(
      static_cast<std::size_t>(m.height), threads,
      [&](std::size_t r0, std::size_t r1) {
        for (std::size_t r = r0; r < r1; ++r) {
          const double Y = (e.ymax - (static_cast<double>(r) + 0.5) * resolution) - y0;
          const double bx = t.r[1] * Y + t.rc;
          const double by = t.d[1] * Y + t.dc;
          const double bz = t.a[1] * Y + t.ac;
          float* mx = m.map_x.data() + r * width;
          float* my = m.map_y.data() + r * width;
          if (!distorted) {
            plain_row(t, in.u0, in.v0, rows, e.xmin, resolution, x0, bx, by, bz, mx, my, width);
            continue;
          }
          // Through the lens: each cell's pixel as Camera::pixel gives it.
          const double Yw = e.ymax - (static_cast<double>(r) + 0.5) * resolution;
          for (std::size_t c = 0; c < width; ++c) {
            double col = 0, row = 0;
            const double Xw = e.xmin + (static_cast<double>(c) + 0.5) * resolution;
            if (lens.model == LensModel::standard) {
              detail::lens_pixel(v, lens, Xw, Yw, col, row);
            } else {
              detail::model_pixel(v, lens, Xw, Yw, col, row);
            }
            row = rows - row;
            const bool ok = std::fabs(col) <= kTopViewFar && std::fabs(row) <= kTopViewFar;
            mx[c] = ok ? static_cast<float>(col) : kTopViewUnseen;
            my[c] = ok ? static_cast<float>(row) : kTopViewUnseen;
          }
        }
      },
      16);
}

}  // namespace groundcam
