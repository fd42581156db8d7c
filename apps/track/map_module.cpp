// groundcam-track's module for the map: the tracks as GeoJSON line strings
// in the calibration's site.
#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "groundcam/geojson.h"
#include "groundcam/site.h"
#include "track_map.h"

// Found by its unmangled name, hence the C linkage and default visibility. Exceptions become a
// message and a return of 1, so that none crosses the C interface.
extern "C" __attribute__((visibility("default"))) int groundcam_track_geojson(
    track_map::Request* r) {
  try {
    const std::optional<groundcam::Site> site = groundcam::Site::of_calibration(*r->calibration);
    if (!site) {
      r->error = "calibration '" + *r->source +
                 "' has no site: --geojson needs site_origin or site_crs in the calibration file";
      return 1;
    }
    if (r->tracks == nullptr) return 0;
    std::vector<groundcam::MapFeature> features;
    for (auto& [id, points] : *r->tracks) {
      using track_map::Point;
      // Sorts the caller's vectors in place; the start and end properties below rely on this
      // order.
      std::sort(points.begin(), points.end(),
                [](const Point& a, const Point& b) { return a.t < b.t; });
      groundcam::MapFeature f;
      for (const Point& q : points) f.points.push_back({q.x, q.y});
      // A GeoJSON LineString needs at least two positions, so a track with a single point is
      // written as a point.
      f.kind = f.points.size() >= 2 ? groundcam::MapFeature::Kind::line_string
                                    : groundcam::MapFeature::Kind::point;
      std::vector<double> speeds;
      // NaN has no place in an ordering and would spoil the selection below; if no speed is left,
      // the median stays NaN.
      for (const Point& q : points)
        if (!std::isnan(q.speed)) speeds.push_back(q.speed);
      double median = std::nan("");
      if (!speeds.empty()) {
        // Takes the upper middle for an even count: of 3, 5, 7, 9 index 4 / 2 = 2 gives 7.
        std::nth_element(speeds.begin(), speeds.begin() + speeds.size() / 2, speeds.end());
        median = speeds[speeds.size() / 2];
      }
      f.properties = {{"id", static_cast<double>(id)},
                      {"detections", static_cast<double>(points.size())},
                      {"start", points.front().t},
                      {"end", points.back().t},
                      {"median_speed", median}};
      features.push_back(std::move(f));
    }
    r->text = groundcam::write_geojson(features, *site);
    return 0;
  } catch (const std::exception& e) {
    r->error = "calibration '" + *r->source + "': " + e.what();
    return 1;
  }
}
