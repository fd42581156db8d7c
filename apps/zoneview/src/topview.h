// The bird's-eye view: the photo's ground seen from above, north-up in the
// site frame (+Yw up, +Xw right), with a metric grid, a scale bar, the
// camera and its field of view, and the zones.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <optional>
#include <vector>

#include "groundcam/camera.h"
#include "zone_file.h"

namespace zoneview {

struct TopViewFrame {
  double xmin, xmax, ymin, ymax;  // site frame, ground unit
  double resolution;              // ground units per output pixel
  int width, height;              // output pixels
  // Drawing position (OpenCV, pixel centres at integers) of a ground point.
  cv::Point2d at(double Xw, double Yw) const {
    return {(Xw - xmin) / resolution - 0.5, (ymax - Yw) / resolution - 0.5};
  }
};

// Ground of the frame shown by default: the frame's footprint, cut where
// the ground is seen at about 7 degrees below the horizontal (eight camera
// heights along the axis), and the point below the camera, with a twentieth
// around.
inline constexpr double kDefaultCutDepression = 0.124354994546761;  // atan(1/8)
inline constexpr int kDefaultSide = 1000;       // output pixels of the longer side
inline constexpr double kMaxPixels = 100e6;
// The longest side the resampling takes (it stores positions in 16 bits).
inline constexpr int kMaxSide = 30000;
// How far from the site origin, in pixels, the view may reach: 2^40.
inline constexpr double kMaxReach = 1099511627776.0;

// The output frame of an extent and resolution, or of the defaults.
// Throws std::invalid_argument, saying why in one line, for a view that
// cannot be drawn: more than kMaxPixels, a side of less than a pixel or of
// more than kMaxSide, an extent so far from the site origin for its
// resolution (beyond kMaxReach pixels) that ground points a pixel apart are
// one double; and when the camera sees no ground to default to.
TopViewFrame top_view_frame(const groundcam::Camera& camera,
                            const std::optional<std::array<double, 4>>& extent,
                            const std::optional<double>& resolution);

// The ground of `photo` resampled into `frame`: each output pixel's ground
// point through the camera library's top_view_maps (on `threads` threads,
// 0: all cores), bilinear cv::remap; ground the photo does not show is
// kUnseen.
inline const cv::Scalar kUnseen(128, 128, 128);
cv::Mat remap_ground(const cv::Mat& photo, const groundcam::Camera& camera,
                     const TopViewFrame& frame, unsigned threads = 0);

// remap_ground plus the grid, scale bar, camera, field of view and zones.
cv::Mat render_top_view(const cv::Mat& photo, const groundcam::Camera& camera,
                        const std::vector<StyledZone>& zones, const TopViewFrame& frame,
                        unsigned threads = 0);

}  // namespace zoneview
