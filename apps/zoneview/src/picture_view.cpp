#include "picture_view.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace zoneview {

PictureView::PictureView(cv::Size picture, cv::Size room) : picture_(picture), room_(room) {
  if (picture.width <= 0 || picture.height <= 0 || room.width <= 0 || room.height <= 0) {
    throw std::invalid_argument("a picture view needs a picture and a room of at least one pixel, "
                                "got " + std::to_string(picture.width) + " x " +
                                std::to_string(picture.height) + " in " +
                                std::to_string(room.width) + " x " + std::to_string(room.height));
  }
  fit_ = std::min({1.0, static_cast<double>(room.width) / picture.width,
                   static_cast<double>(room.height) / picture.height});
  scale_ = fit_;
  settle();
}

void PictureView::settle() {
  // The window of the whole picture at the fit, at every scale: a window
  // that changed its size at each zoom would move under the pointer. Never
  // a part of a window pixel beyond the picture's edge.
  auto span = [&](int pixels, int room) {
    const double shown = std::floor(pixels * fit_ + 1e-9);
    return static_cast<int>(std::clamp(shown, 1.0, static_cast<double>(room)));
  };
  window_ = {span(picture_.width, room_.width), span(picture_.height, room_.height)};
  origin_.x = std::clamp(origin_.x, 0.0, std::max(0.0, picture_.width - window_.width / scale_));
  origin_.y =
      std::clamp(origin_.y, 0.0, std::max(0.0, picture_.height - window_.height / scale_));
}

cv::Point2d PictureView::to_picture(cv::Point2d w) const {
  return {origin_.x + (w.x + 0.5) / scale_ - 0.5, origin_.y + (w.y + 0.5) / scale_ - 0.5};
}

cv::Point2d PictureView::to_window(cv::Point2d p) const {
  return {(p.x + 0.5 - origin_.x) * scale_ - 0.5, (p.y + 0.5 - origin_.y) * scale_ - 0.5};
}

void PictureView::zoom_to(double scale, cv::Point2d about) {
  if (!std::isfinite(scale) || !std::isfinite(about.x) || !std::isfinite(about.y)) return;
  const cv::Point2d held = to_picture(about);
  scale_ = std::clamp(scale, fit_, kMostZoom);
  origin_ = {held.x + 0.5 - (about.x + 0.5) / scale_, held.y + 0.5 - (about.y + 0.5) / scale_};
  settle();
}

void PictureView::zoom(double factor, cv::Point2d about) { zoom_to(scale_ * factor, about); }

void PictureView::pan(double dx, double dy) {
  if (!std::isfinite(dx) || !std::isfinite(dy)) return;
  origin_ += cv::Point2d(dx / scale_, dy / scale_);
  settle();
}

void PictureView::fit() {
  scale_ = fit_;
  origin_ = {0, 0};
  settle();
}

cv::Mat PictureView::render(const cv::Mat& picture) const {
  if (picture.size() != picture_) {
    throw std::invalid_argument("a picture view of " + std::to_string(picture_.width) + " x " +
                                std::to_string(picture_.height) + " given a picture of " +
                                std::to_string(picture.cols) + " x " +
                                std::to_string(picture.rows));
  }
  // The picture pixel each window column and row falls in: pixel k holds
  // the positions from k - 0.5 up to k + 0.5. Whole numbers in the maps, so
  // that the nearest-neighbour remap picks exactly those pixels.
  auto indexes = [&](int count, double origin, int size) {
    cv::Mat at(1, count, CV_32F);
    for (int i = 0; i < count; ++i) {
      const double p = origin + (i + 0.5) / scale_ - 0.5;
      at.at<float>(0, i) = static_cast<float>(std::clamp(std::floor(p + 0.5), 0.0, size - 1.0));
    }
    return at;
  };
  const cv::Mat cols = indexes(window_.width, origin_.x, picture_.width);
  const cv::Mat rows = indexes(window_.height, origin_.y, picture_.height).t();
  cv::Mat out;
  // OpenCV's remap holds positions as 16-bit numbers: beyond them, a copy
  // pixel by pixel.
  constexpr int kRemapLimit = 32000;
  if (picture_.width <= kRemapLimit && picture_.height <= kRemapLimit) {
    cv::Mat map_x, map_y;
    cv::repeat(cols, window_.height, 1, map_x);
    cv::repeat(rows, 1, window_.width, map_y);
    cv::remap(picture, out, map_x, map_y, cv::INTER_NEAREST, cv::BORDER_REPLICATE);
    return out;
  }
  out.create(window_, picture.type());
  const std::size_t bytes = picture.elemSize();
  for (int r = 0; r < window_.height; ++r) {
    const uchar* from = picture.ptr(static_cast<int>(rows.at<float>(r, 0)));
    uchar* to = out.ptr(r);
    for (int c = 0; c < window_.width; ++c) {
      const auto at = static_cast<std::size_t>(cols.at<float>(0, c));
      std::copy_n(from + at * bytes, bytes, to + static_cast<std::size_t>(c) * bytes);
    }
  }
  return out;
}

}  // namespace zoneview
