// A picture larger than the screen, shown in a window: scaled to fit, zoomed
// to 1:1 and beyond, panned, and every window pixel mapped back to the
// picture's own position at sub-pixel precision.
//
// Positions: a picture's pixel (col, row) has its centre at whole values
// (zone_drawing.h's drawing positions); so does a window pixel. The window
// shows the picture's region from `origin` (in edge coordinates: the left
// edge of pixel 0 is 0) at `scale` window pixels per picture pixel:
//     col = origin.x + (window col + 0.5) / scale - 0.5
// and the same for rows.
#pragma once

#include <opencv2/core.hpp>

namespace zoneview {

class PictureView {
 public:
  // The most window pixels a picture pixel is shown as.
  static constexpr double kMostZoom = 32;

  // A picture of `picture` pixels in a window of at most `room` pixels:
  // the whole picture, scaled down to fit when it is larger (never up).
  // Throws std::invalid_argument when either size is not positive.
  PictureView(cv::Size picture, cv::Size room);

  double scale() const { return scale_; }
  cv::Point2d origin() const { return origin_; }
  // The window's picture: the whole picture's at the fit (at most `room`),
  // the same at every scale.
  cv::Size window() const { return window_; }
  // The scale at which the whole picture fits.
  double fit_scale() const { return fit_; }

  // The picture position under window pixel (wc, wr), and back.
  cv::Point2d to_picture(cv::Point2d window_pixel) const;
  cv::Point2d to_window(cv::Point2d picture_position) const;

  // Scales by `factor` about window pixel `about` (the picture point under
  // it stays there), between the fit and kMostZoom; then keeps the window
  // inside the picture.
  void zoom(double factor, cv::Point2d about);
  // The scale `scale` exactly (1: one window pixel a picture pixel), about
  // `about` as zoom; bounded as zoom.
  void zoom_to(double scale, cv::Point2d about);
  // Moves the window by (dx, dy) window pixels over the picture, kept
  // inside it.
  void pan(double dx, double dy);
  // The whole picture again.
  void fit();

  // The window's picture of `picture` (of the size given at construction):
  // each window pixel shows the picture pixel its centre falls in, so that
  // what is seen under the pointer is the pixel a click there names.
  cv::Mat render(const cv::Mat& picture) const;

 private:
  void settle();

  cv::Size picture_, room_;
  double fit_ = 1, scale_ = 1;
  cv::Point2d origin_{0, 0};
  cv::Size window_;
};

}  // namespace zoneview
