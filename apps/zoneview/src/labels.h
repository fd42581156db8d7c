// Text labels on a picture that stay inside it and do not cover one
// another: each label goes to the first of the places asked for that is
// free, after being moved inside the picture.
#pragma once

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zoneview {

class Labels {
 public:
  explicit Labels(cv::Size picture) : picture_(picture) {}

  // A rectangle that labels keep off (a scale bar, a marker).
  void reserve(const cv::Rect& r) { taken_.push_back(r); }

  // Where `text` (cv::FONT_HERSHEY_SIMPLEX at `scale`, strokes `thickness`
  // pixels wide) goes: the first of `origins` (left ends of the base line)
  // at which, moved inside the picture, it covers no label placed before and
  // no reserved rectangle. None when every place is covered, or when the
  // text is larger than the picture; with `anyway`, the first place moved
  // inside the picture then. The place found is taken.
  std::optional<cv::Point> place(const std::string& text, double scale, int thickness,
                                 const std::vector<cv::Point>& origins, bool anyway = false);

  // The rectangles taken so far, labels and reserved ones.
  const std::vector<cv::Rect>& taken() const { return taken_; }
  void clear() { taken_.clear(); }

 private:
  cv::Size picture_;
  std::vector<cv::Rect> taken_;
};

// Lines of text, each in its colour, on a band with its top-left corner at
// `at` (cut to the picture): the picture under the band darkened to 30 %,
// the text outlined in black, so that light text reads on a bright sky and
// on a night scene alike.
void draw_panel(cv::Mat& picture, const std::vector<std::pair<std::string, cv::Scalar>>& lines,
                cv::Point at);

}  // namespace zoneview
