#include "apps/picture_view.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace apps {
namespace {

std::string size_text(cv::Size s) { return std::to_string(s.width) + " x " + std::to_string(s.height); }

// The window pixel's photo edge coordinate range start, as an index: the
// photo pixel whose span [i, i + 1) holds edge coordinate e.
int pixel_holding(double e) { return static_cast<int>(std::floor(e)); }

const cv::Vec3b kOutside(40, 40, 40);

}  // namespace

PictureView::PictureView(cv::Size image, cv::Size limit) : image_(image) {
  if (image.width < 1 || image.height < 1) {
    throw std::invalid_argument("picture view: the photo of " + size_text(image) +
                                " pixels is empty");
  }
  if (limit.width < 1 || limit.height < 1) {
    throw std::invalid_argument("picture view: the window area of " + size_text(limit) +
                                " pixels is empty; give a larger screen");
  }
  int level = 0;
  while (level > kLowestLevel &&
         (std::ldexp(image.width, level) > limit.width ||
          std::ldexp(image.height, level) > limit.height)) {
    --level;
  }
  if (std::ldexp(image.width, level) > limit.width ||
      std::ldexp(image.height, level) > limit.height) {
    throw std::invalid_argument("picture view: the photo of " + size_text(image) +
                                " pixels does not fit a window area of " + size_text(limit) +
                                " pixels even at 1:64; give a larger screen or a smaller photo");
  }
  fit_level_ = level_ = level;
  area_ = cv::Size(static_cast<int>(std::ceil(std::ldexp(image.width, level))),
                   static_cast<int>(std::ceil(std::ldexp(image.height, level))));
  clamp();
}

double PictureView::scale() const { return std::ldexp(1.0, level_); }

cv::Point2d PictureView::to_image(cv::Point2d window) const {
  const double s = scale();
  return {origin_.x + (window.x + 0.5) / s - 0.5, origin_.y + (window.y + 0.5) / s - 0.5};
}

cv::Point2d PictureView::to_window(cv::Point2d image) const {
  const double s = scale();
  return {(image.x + 0.5 - origin_.x) * s - 0.5, (image.y + 0.5 - origin_.y) * s - 0.5};
}

bool PictureView::in_area(cv::Point window) const {
  return window.x >= 0 && window.y >= 0 && window.x < area_.width && window.y < area_.height;
}

bool PictureView::zoom(int steps, cv::Point2d about) {
  const int level = std::clamp(level_ + steps, fit_level_, kHighestLevel);
  if (level == level_) return false;
  // The photo edge point under `about` stays there: o + (p + 0.5) / s is
  // the same before and after.
  const double before = scale(), after = std::ldexp(1.0, level);
  origin_.x += (about.x + 0.5) / before - (about.x + 0.5) / after;
  origin_.y += (about.y + 0.5) / before - (about.y + 0.5) / after;
  level_ = level;
  clamp();
  return true;
}

void PictureView::fit() {
  level_ = fit_level_;
  origin_ = {0, 0};
  clamp();
}

bool PictureView::one_to_one(cv::Point2d about) { return zoom(-level_, about); }

void PictureView::pan(cv::Point2d window_pixels) {
  origin_.x += window_pixels.x / scale();
  origin_.y += window_pixels.y / scale();
  clamp();
}

void PictureView::centre_on(cv::Point2d image) {
  const double s = scale();
  origin_.x = image.x + 0.5 - area_.width / (2 * s);
  origin_.y = image.y + 0.5 - area_.height / (2 * s);
  clamp();
}

void PictureView::clamp() {
  // The photo's extent shown by the area, in photo pixels: the photo's edges
  // stay at or beyond the area's edges, or the photo sits in the middle.
  const double s = scale();
  const double shown_w = area_.width / s, shown_h = area_.height / s;
  // The origin keeps to whole window pixels: each window pixel then shows
  // one 1/s-th of a photo pixel (one block of photo pixels below 1:1), and
  // the photo pixel a window pixel shows is the same in the picture and in
  // the mapping.
  const auto fix = [s](double o, double photo, double shown) {
    if (photo <= shown) return 0.0;
    return std::clamp(std::floor(o * s) / s, 0.0, std::floor((photo - shown) * s) / s);
  };
  origin_.x = fix(origin_.x, image_.width, shown_w);
  origin_.y = fix(origin_.y, image_.height, shown_h);
}

bool PictureView::handle_key(int key, cv::Point2d cursor) {
  const cv::Point2d quarter(area_.width / 4.0, area_.height / 4.0);
  switch (key) {
    case '+':
    case '=':
      zoom(1, cursor);
      return true;
    case '-':
      zoom(-1, cursor);
      return true;
    case '1':
      one_to_one(cursor);
      return true;
    case 'f':
    case '0':
      fit();
      return true;
    case keys::kLeft:
    case keys::kQtLeft:
      pan({-std::floor(quarter.x), 0});
      return true;
    case keys::kRight:
    case keys::kQtRight:
      pan({std::floor(quarter.x), 0});
      return true;
    case keys::kUp:
    case keys::kQtUp:
      pan({0, -std::floor(quarter.y)});
      return true;
    case keys::kDown:
    case keys::kQtDown:
      pan({0, std::floor(quarter.y)});
      return true;
    default:
      return false;
  }
}

cv::Mat PictureRenderer::render(const cv::Mat& image, const PictureView& view) {
  if (image.size() != view.image_size() || image.type() != CV_8UC3) {
    throw std::invalid_argument("picture view: the photo is not the view's " +
                                size_text(view.image_size()) + " pixels, 8-bit colour");
  }
  const cv::Size area = view.area();
  cv::Mat out(area, CV_8UC3, cv::Scalar(kOutside[0], kOutside[1], kOutside[2]));
  const double s = view.scale();
  const cv::Point2d o = view.origin();
  // Below 1:1 each window pixel is a 2^-level square block of the photo
  // (the origin moves by whole blocks there), averaged once per level.
  const cv::Mat* source = &image;
  int factor = 1;
  if (view.level() < 0) {
    factor = 1 << -view.level();
    if (source_ != image.data || shrunk_level_ != view.level()) {
      const cv::Size padded((image.cols + factor - 1) / factor * factor,
                            (image.rows + factor - 1) / factor * factor);
      cv::Mat whole;
      if (padded == image.size()) {
        whole = image;
      } else {
        // The last partial block averages only the photo's own pixels: the
        // padding repeats the edge.
        cv::copyMakeBorder(image, whole, 0, padded.height - image.rows, 0,
                           padded.width - image.cols, cv::BORDER_REPLICATE);
      }
      cv::resize(whole, shrunk_, cv::Size(padded.width / factor, padded.height / factor), 0, 0,
                 cv::INTER_AREA);
      source_ = image.data;
      shrunk_level_ = view.level();
    }
    source = &shrunk_;
  }
  // The source pixel of each window column and row: the one holding the
  // window pixel's centre.
  std::vector<int> cols(static_cast<std::size_t>(area.width)),
      rows(static_cast<std::size_t>(area.height));
  for (int x = 0; x < area.width; ++x) {
    const int c = pixel_holding(o.x + (x + 0.5) / s);
    cols[static_cast<std::size_t>(x)] = c < 0 || c >= image.cols ? -1 : c / factor;
  }
  for (int y = 0; y < area.height; ++y) {
    const int r = pixel_holding(o.y + (y + 0.5) / s);
    rows[static_cast<std::size_t>(y)] = r < 0 || r >= image.rows ? -1 : r / factor;
  }
  for (int y = 0; y < area.height; ++y) {
    const int r = rows[static_cast<std::size_t>(y)];
    if (r < 0) continue;
    const cv::Vec3b* in = source->ptr<cv::Vec3b>(r);
    cv::Vec3b* line = out.ptr<cv::Vec3b>(y);
    for (int x = 0; x < area.width; ++x) {
      const int c = cols[static_cast<std::size_t>(x)];
      if (c >= 0) line[x] = in[c];
    }
  }
  return out;
}

cv::Mat loupe(const cv::Mat& image, cv::Point2d at, int size, int magnification) {
  if (size < 1 || magnification < 1) {
    throw std::invalid_argument("loupe: size " + std::to_string(size) + " and magnification " +
                                std::to_string(magnification) + " must be 1 or more");
  }
  cv::Mat out(size, size, CV_8UC3, cv::Scalar(kOutside[0], kOutside[1], kOutside[2]));
  // Loupe pixel u shows photo position at + (u - centre) / magnification;
  // the crosshair runs through the centre pixel, which shows `at` itself.
  const int centre = size / 2;
  for (int v = 0; v < size; ++v) {
    const double row = at.y + static_cast<double>(v - centre) / magnification;
    if (!(row >= -0.5 && row < image.rows - 0.5)) continue;
    const int r = pixel_holding(row + 0.5);
    for (int u = 0; u < size; ++u) {
      const double col = at.x + static_cast<double>(u - centre) / magnification;
      if (!(col >= -0.5 && col < image.cols - 0.5)) continue;
      out.at<cv::Vec3b>(v, u) = image.at<cv::Vec3b>(r, pixel_holding(col + 0.5));
    }
  }
  // A crosshair readable on any photo: black under white, a gap at the
  // centre so the pixel under it shows.
  const int gap = std::max(3, magnification);
  for (const auto& [colour, width] : {std::pair{cv::Scalar(0, 0, 0), 3}, {cv::Scalar(255, 255, 255), 1}}) {
    cv::line(out, {0, centre}, {centre - gap, centre}, colour, width);
    cv::line(out, {centre + gap, centre}, {size - 1, centre}, colour, width);
    cv::line(out, {centre, 0}, {centre, centre - gap}, colour, width);
    cv::line(out, {centre, centre + gap}, {centre, size - 1}, colour, width);
  }
  cv::rectangle(out, {0, 0}, {size - 1, size - 1}, cv::Scalar(255, 255, 255), 1);
  return out;
}

}  // namespace apps
