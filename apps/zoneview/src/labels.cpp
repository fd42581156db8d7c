/*
 * Finds free spots for text on a picture and draws text panels. Placement draws nothing: it
 * returns a base line origin and records the box around it, so each answer depends on earlier
 * calls. Panel drawing ignores that record and paints straight into the given image.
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
  // Also keeps the clamp limits below from going negative and `origins.front()` valid.
  if (w > picture_.width || h > picture_.height || origins.empty()) return std::nullopt;
  auto box_at = [&](cv::Point o) {
    // Moved inside the picture: the box's corner within [0, picture - box].
    const int x = std::clamp(o.x - pad, 0, picture_.width - w);
    // With thickness 1 (pad 1), text height 12 and o.y = 5, the top would be -8; it becomes 0, and
    // `origin_of` returns y = 13.
    const int y = std::clamp(o.y - size.height - pad, 0, picture_.height - h);
    return cv::Rect(x, y, w, h);
  };
  auto origin_of = [&](const cv::Rect& box) {
    return cv::Point(box.x + pad, box.y + size.height + pad);
  };
  for (const cv::Point& o : origins) {
    const cv::Rect box = box_at(o);
    // Boxes that only share an edge have no common area, so labels may touch.
    const bool free = std::none_of(taken_.begin(), taken_.end(),
                                   [&](const cv::Rect& t) { return (t & box).area() > 0; });
    if (free) {
      taken_.push_back(box);
      return origin_of(box);
    }
  }
  if (!anyway) return std::nullopt;
  const cv::Rect box = box_at(origins.front());
  taken_.push_back(box);
  return origin_of(box);
}

void draw_panel(cv::Mat& view, const std::vector<std::pair<std::string, cv::Scalar>>& lines,
                cv::Point at) {
  constexpr double kFontScale = 0.55;
  constexpr int kLineHeight = 22, kPad = 8;
  int width = 0;
  for (const auto& [text, colour] : lines) {
    int baseline = 0;
    width = std::max(width,
                     cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, kFontScale, 1, &baseline).width);
  }
  // With no lines this is still a 16 x 8 band.
  const cv::Rect band =
      cv::Rect(at.x, at.y, width + 2 * kPad, static_cast<int>(lines.size()) * kLineHeight + kPad) &
      cv::Rect(0, 0, view.cols, view.rows);
  if (band.empty()) return;
  cv::Mat region = view(band);
  // `region` shares the pixels of `view`; keeping size and type makes this write in place.
  region.convertTo(region, -1, 0.3, 0);  // darkened to 30 %
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Measured from `at`, not the cut band, so text keeps its place when the band is clipped.
    const cv::Point origin(at.x + kPad, at.y + kLineHeight * static_cast<int>(i + 1) - 4);
    // The wide black strokes go first; the thin coloured ones then leave a black rim.
    cv::putText(view, lines[i].first, origin, cv::FONT_HERSHEY_SIMPLEX, kFontScale,
                cv::Scalar(0, 0, 0), 3, cv::LINE_AA);
    cv::putText(view, lines[i].first, origin, cv::FONT_HERSHEY_SIMPLEX, kFontScale,
                lines[i].second, 1, cv::LINE_AA);
  }
}

}  // namespace zoneview
