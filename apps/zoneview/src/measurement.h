// What a click in the measuring window measured: kept so that the map output
// can carry it.
#pragma once

#include <vector>

#include "groundcam/zones.h"

namespace zoneview {

struct Measurement {
  enum class Kind { point, distance, height };
  Kind kind = Kind::point;
  // point: the clicked pixel's ground point; distance: its two ends, first
  // click first; height: the foot.
  std::vector<groundcam::GroundPoint> ground;
  double x = 0, y = 0;  // the (first) clicked pixel, pixel frame (y up)
  double value = 0;     // distance: d; height: h; point: 0
};

}  // namespace zoneview
