/*
 * Places text labels by trying each wanted origin in turn against the rectangles already taken. An
 * origin becomes a padded box pushed inside the picture, and the first box that overlaps nothing
 * is recorded and turned back into a text origin. Earlier calls therefore limit later ones, so the
 * order of calls decides who gets a contested place.
 */
#include "labels.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace zoneview {

std::optional<cv::Point> Labels::place(const std::string& text, double scale, int thickness,
                                       const std::vector<cv::Point>& origins, bool anyway) {
  int baseline = 0;
  const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &baseline);
  // The box the strokes can reach around the base line's left end.
  const int pad = thickness / 2 + 1;
  const int w = size.width + 2 * pad, h = size.height + baseline + 2 * pad;
  // Also guards the code below: std::clamp needs picture minus box to be at least 0, and
  // origins.front() needs an element.
  if (w > picture_.width || h > picture_.height || origins.empty()) return std::nullopt;
  auto box_at = [&](cv::Point o) {
    // Moved inside the picture: the box's corner within [0, picture - box].
    const int x = std::clamp(o.x - pad, 0, picture_.width - w);
    const int y = std::clamp(o.y - size.height - pad, 0, picture_.height - h);
    return cv::Rect(x, y, w, h);
  };
  // Undoes box_at, so a shifted box gives a shifted origin. With pad 1, a box 42 wide in a picture
  // 100 wide and an origin x of 80, the box starts at 58 and the text at 59.
  auto origin_of = [&](const cv::Rect& box) {
    return cv::Point(box.x + pad, box.y + size.height + pad);
  };
  for (const cv::Point& o : origins) {
    const cv::Rect box = box_at(o);
    // Boxes that merely touch share no area and count as free.
    const bool free = std::none_of(taken_.begin(), taken_.end(),
                                   [&](const cv::Rect& t) { return (t & box).area() > 0; });
    if (free) {
      taken_.push_back(box);
      return origin_of(box);
    }
  }
  if (!anyway) return std::nullopt;
  const cv::Rect box = box_at(origins.front());
  // A forced label is recorded too, although it overlaps, so later labels keep off it.
  taken_.push_back(box);
  return origin_of(box);
}

}  // namespace zoneview
