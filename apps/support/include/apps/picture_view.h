// A photo of any size in a window: scaled to fit, zoomed in powers of two to
// 1:1 and beyond, panned, and every position in the window mapped back to
// the photo's own pixel at sub-pixel precision. This part holds no window:
// the state, the mapping, the keys and the drawing of the visible part are
// plain values and functions, tested without a display; picture_window.h
// puts them on the screen.
//
// Pixels. Image positions are (column, row) as the image libraries count
// them (<groundcam/camera.h>, "Pixel frame"): columns to the right, rows down
// from the top, the centre of pixel (c, r) at the whole values (c, r), so
// the photo covers [-0.5, width - 0.5] x [-0.5, height - 0.5]. Window
// positions are the same for the window's own pixels: the centre of the
// window pixel a mouse event names is that whole (x, y). At scale s (window
// pixels per photo pixel) and origin o (the photo's edge coordinate, column
// + 0.5, at the window's left edge), window x shows photo column
//   col = o.x + (x + 0.5) / s - 0.5,
// and rows likewise. Scales are powers of two and origins move by window
// pixels divided by them, so every mapped position is exact in a double. At
// scale s >= 1 each photo pixel is shown by s x s window pixels, the j-th
// (from 0) of them showing column c - 0.5 + (j + 0.5) / s: at 1:1 the pixel
// centre, at 4:1 the four quarter positions c - 0.375 ... c + 0.375. Below
// 1:1 each window pixel shows the centre of a square block of photo pixels.
#pragma once

#include <opencv2/core.hpp>

#include <stdexcept>

namespace apps {

// Key codes as cv::waitKeyEx gives them: the character for a key that has
// one, the window system's key code (X keysym) for the others.
namespace keys {
inline constexpr int kBackspace = 8;
inline constexpr int kTab = 9;
inline constexpr int kEnter = 13;
inline constexpr int kEscape = 27;
inline constexpr int kLeft = 0xff51;
inline constexpr int kUp = 0xff52;
inline constexpr int kRight = 0xff53;
inline constexpr int kDown = 0xff54;
inline constexpr int kKeypadEnter = 0xff8d;
inline constexpr int kDelete = 0xffff;
// The arrow keys as the Qt window backend gives them (its own key codes).
inline constexpr int kQtLeft = 0x1000012;
inline constexpr int kQtUp = 0x1000013;
inline constexpr int kQtRight = 0x1000014;
inline constexpr int kQtDown = 0x1000015;
}  // namespace keys

class PictureView {
 public:
  // Zoom levels: scale 2^level, from 1/64 to 32 window pixels a photo pixel.
  static constexpr int kLowestLevel = -6;
  static constexpr int kHighestLevel = 5;

  // A photo of `image` pixels in a picture area of at most `limit` window
  // pixels. It opens at its fit level: the largest level, at most 1:1, at
  // which the whole photo fits the limit; the area is the photo at that
  // scale (its size rounded up), and stays that size at every zoom.
  // Throws std::invalid_argument for an empty image or limit, or a photo
  // too large to fit the limit at the lowest level (name both sizes).
  PictureView(cv::Size image, cv::Size limit);

  cv::Size image_size() const { return image_; }
  cv::Size area() const { return area_; }
  int level() const { return level_; }
  int fit_level() const { return fit_level_; }
  double scale() const;
  // The photo's edge coordinate (column + 0.5, row + 0.5) at the area's
  // top-left corner.
  cv::Point2d origin() const { return origin_; }

  // The photo position (column, row) that window position `window` shows,
  // and back (see the top of this file).
  cv::Point2d to_image(cv::Point2d window) const;
  cv::Point2d to_window(cv::Point2d image) const;
  // The window pixel lies in the picture area.
  bool in_area(cv::Point window) const;

  // Zooms by `steps` levels (positive: in), keeping the photo position under
  // window position `about` where it is, to within half a window pixel (the
  // origin keeps to whole window pixels) and as far as the photo's edges
  // allow.
  // Levels stop at the fit level and at kHighestLevel; returns whether the
  // view changed.
  bool zoom(int steps, cv::Point2d about);
  // Back to the fit level, the whole photo in view.
  void fit();
  // To 1:1 (level 0: one window pixel a photo pixel), about `about` as zoom.
  // Returns whether the view changed.
  bool one_to_one(cv::Point2d about);
  // Moves the view by `window_pixels` (positive x: the photo moves left, to
  // show more of its right). Where the photo is larger than the area its
  // edges stay at or beyond the area's; where it is not, it sits at the
  // area's top-left. Below 1:1 the origin keeps to whole window pixels.
  void pan(cv::Point2d window_pixels);
  // Pans so that photo position `image` is at the area's centre.
  void centre_on(cv::Point2d image);

  // The view keys, the same in every program's window: '+' or '=' zooms in
  // about `cursor`, '-' zooms out about it, '1' shows it 1:1 about it, 'f'
  // or '0' fits the whole photo, the arrow keys (X's key symbols or Qt's key
  // codes) pan by a quarter of the area. Returns whether `key` is one of
  // them (the view may not change: a zoom past the last level). A window
  // that gives digits another meaning takes them before asking this.
  bool handle_key(int key, cv::Point2d cursor);

 private:
  void clamp();

  cv::Size image_;
  cv::Size area_;
  int fit_level_ = 0;
  int level_ = 0;
  cv::Point2d origin_{0, 0};
};

// The picture area of `view` drawn from `image` (8-bit, 3 channels, of the
// view's image size): window pixel (x, y) shows the photo pixel that holds
// view.to_image(x, y) at scales of 1 and above, and the mean of the photo
// pixels it covers below 1 (as cv::resize's INTER_AREA gives it); outside
// the photo, dark grey. Keeps a shrunk copy of the photo per level, so that
// a redraw at the same level only copies. Throws std::invalid_argument for
// an image of another size or type.
class PictureRenderer {
 public:
  cv::Mat render(const cv::Mat& image, const PictureView& view);

 private:
  const void* source_ = nullptr;  // the image shrunk, by its data
  int shrunk_level_ = 1;
  cv::Mat shrunk_;
};

// A magnified copy of the photo around photo position `at`: `size` x `size`
// window pixels, `magnification` of them a photo pixel (whole), each photo
// pixel a block, with a crosshair through `at` itself: the position a click
// there gives, to the sub-pixel. Outside the photo, dark grey.
// Throws std::invalid_argument for a size or magnification below 1.
cv::Mat loupe(const cv::Mat& image, cv::Point2d at, int size, int magnification);

}  // namespace apps
