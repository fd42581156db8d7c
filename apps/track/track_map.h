// The map part of groundcam-track, in a module loaded only for --geojson:
// the geo library, and PROJ with its many dependencies, come with it, so a
// run without a map starts at once.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "model/model.h"

namespace track_map {

// A written point of a track, for its line on the map.
struct Point {
  double t, x, y, speed;
};
using Tracks = std::map<std::int64_t, std::vector<Point>>;

// What the module is asked: the site of `calibration` (from `source`)
// checked, and, when `tracks` is given, the tracks as a GeoJSON
// FeatureCollection in `text`. The entry returns 0, or 1 with the reason
// in `error`.
struct Request {
  const Calibration* calibration = nullptr;
  const std::string* source = nullptr;
  Tracks* tracks = nullptr;
  std::string text;
  std::string error;
};

inline constexpr const char* kModule = "groundcam-track-map.so";
inline constexpr const char* kEntry = "groundcam_track_geojson";
using Entry = int (*)(Request*);

}  // namespace track_map
