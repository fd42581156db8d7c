// Zones drawn in closed form: every edge a ground segment, clipped on the
// ground to what the camera sees, projected through Camera::pixel finely
// enough that the drawn curve is within a quarter pixel of the true image,
// drawn anti-aliased with sub-pixel precision over a translucent fill.
//
// Drawing positions: OpenCV's (column, row), pixel centres at whole values,
// so the pixel frame point (x, y) is drawn at (x, height - y), the Pixel
// frame of <groundcam/camera.h>'s Conventions.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "groundcam/camera.h"
#include "groundcam/zones.h"
#include "zone_file.h"

namespace zoneview {

// Where the drawing's clip stops short of the horizon: ground seen at a
// depression below this (radians, half a degree) is not drawn.
inline constexpr double kFarDepression = 0.5 * 3.14159265358979323846 / 180;

// The ground the camera sees, as a convex polygon in the site frame
// (counterclockwise): the hull of the ground seen along the border of the
// frame widened by `margin` times its size on every side (samples, and the
// last pixels that see ground where the border crosses the horizon, looks
// beyond straight down or leaves what a lens can undo), cut on the ground
// between the near line, seen almost straight down, and the far line, the
// ground line across the axis's trace seen far_depression below the
// horizontal (in the picture a line parallel to the horizon, with roll
// too). Every point of it is in front of the camera and below the horizon.
// For a pinhole camera, with or without roll, it is the widened frame's
// footprint; a lens bends the footprint's edges and the hull holds them.
// Empty when the frame sees no ground.
std::vector<groundcam::GroundPoint> visible_ground(const groundcam::Camera& camera,
                                                   double margin = 0.05,
                                                   double far_depression = kFarDepression);

// A polygon clipped to a convex region; original[i] tells whether the edge
// from vertex i to vertex i + 1 is part of an edge of the polygon (false:
// it runs along the region's boundary).
struct Clipped {
  std::vector<groundcam::GroundPoint> vertices;
  std::vector<bool> original;
};
Clipped clip_to_convex(const std::vector<groundcam::GroundPoint>& polygon,
                       const std::vector<groundcam::GroundPoint>& region);

// The image of the ground segment a-b: points in drawing positions (see
// above) from a's image to b's, subdivided until every piece is within
// `tolerance` pixels of the projected segment between its ends.
std::vector<cv::Point2d> project_segment(const groundcam::Camera& camera,
                                         groundcam::GroundPoint a, groundcam::GroundPoint b,
                                         double tolerance = 0.25);

// Drawing position of pixel-frame point (x, y) on a frame `height` rows high.
inline cv::Point2d drawing_point(double x, double y, int height) {
  return {x, height - y};
}

// Translucent layers over a picture, composed once and laid over any number
// of frames of the same size. Each call costs in proportion to what it
// draws (and a fill to the rows it covers), never to the whole picture.
class Overlay {
 public:
  explicit Overlay(cv::Size size);

  cv::Size size() const { return size_; }

  // A closed polygon (drawing positions) filled in `colour` at `opacity`.
  struct Fill {
    std::vector<cv::Point2d> outline;
    cv::Scalar colour;
    double opacity;
  };
  // The polygons, each over the ones before it, in one pass over the rows:
  // a pixel is filled when its centre is inside (even-odd). Their edges
  // are hard; outlines drawn over them soften them.
  void fills(const std::vector<Fill>& polygons);
  // Open polylines, anti-aliased, as wide as OpenCV's anti-aliased lines of
  // `thickness` look: a pixel centre within (thickness + 1) / 2 of a line is
  // covered, with a soft edge of one pixel beyond; each pixel is covered
  // once however many pieces pass it.
  void lines(const std::vector<std::vector<cv::Point2d>>& polylines, const cv::Scalar& colour,
             int thickness, double opacity = 1);
  // Text with a dark outline; `origin` is the left end of the base line.
  void text(const std::string& text, cv::Point origin, const cv::Scalar& colour,
            double scale = 0.6);

  // Freezes the layers: after this, apply() lays them over a frame.
  void finish();
  // Lays the layers over `frame` (8-bit, three channels, of size()).
  void apply(cv::Mat& frame) const;
  // Pixels the layers touch.
  std::size_t touched() const { return index_.size(); }

 private:
  void compose_at(int r, int c, const cv::Scalar& colour, float a);
  void compose(const cv::Mat& coverage, cv::Point at, const cv::Scalar& colour, double opacity);
  void stroke(cv::Point2d a, cv::Point2d b, double half);

  cv::Size size_;
  cv::Mat colour_;  // premultiplied colour, CV_32FC3
  cv::Mat alpha_;   // CV_32F
  cv::Mat stroke_;  // coverage of the lines being drawn, CV_8U, clear between calls
  std::vector<std::uint32_t> stroked_;  // the pixels stroke_ covers
  std::vector<std::uint32_t> index_;
  std::vector<std::uint16_t> keep_;    // 256 * (1 - alpha), rounded
  std::vector<std::uint16_t> add_;     // 256 * premultiplied colour, 3 a pixel
};

// The overlay of the zones on frames of `camera`: each zone clipped to the
// visible ground, filled translucent (a later zone over an earlier one),
// its name beside its topmost visible vertex, and over all of them the
// visible edges, 2 px wide. A zone out of view adds nothing.
Overlay zone_overlay(const groundcam::Camera& camera, const std::vector<StyledZone>& zones);

// The zone outlines as drawn, in drawing positions: one list of polylines a
// zone (empty when out of view).
std::vector<std::vector<std::vector<cv::Point2d>>> zone_outlines(
    const groundcam::Camera& camera, const std::vector<StyledZone>& zones);

// The search-based zone of --zone as a zone of the zone file (red).
StyledZone rectangle_zone(const std::array<double, 4>& zone);

}  // namespace zoneview
