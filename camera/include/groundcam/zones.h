// groundcam zones: named polygons on the ground, and which of them hold the
// ground point of a pixel.
//
// A zone is a simple polygon in the site frame (the frame of every ground
// point a Camera takes and gives): three or more vertices, no edge crossing
// or touching another, a nonzero area. Its edges are part of it: a point on
// an edge or a vertex is inside.
//
// Failures: a Zone is checked when it is built (std::invalid_argument naming
// the zone and the problem, std::overflow_error when a vertex is so large
// that the checks' products exceed the double range). The queries never
// throw for a point: a point that is not finite is in no zone, and a pixel
// that sees no ground has no ground point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "groundcam/camera.h"
#include "groundcam/camera_export.h"

namespace groundcam {

struct GroundPoint {
  double Xw;
  double Yw;
};

class GROUNDCAM_CAMERA_EXPORT Zone {
 public:
  // Throws std::invalid_argument ("zone 'NAME': ...") for fewer than three
  // vertices, a vertex that is not finite, two consecutive equal vertices,
  // edges that cross, touch or run over each other, or no area (all
  // vertices on one line); std::overflow_error as above.
  Zone(std::string name, std::vector<GroundPoint> vertices);

  const std::string& name() const { return name_; }
  const std::vector<GroundPoint>& vertices() const { return vertices_; }

  // True when (Xw, Yw) lies inside the polygon or on its boundary.
  bool contains(double Xw, double Yw) const;

  // inside[i] = contains(Xw[i], Yw[i]) (1 or 0; 0 for a NaN point).
  // Throws std::invalid_argument when the three lengths are not equal.
  void contains(std::span<const double> Xw, std::span<const double> Yw,
                std::span<std::uint8_t> inside) const;

 private:
  std::string name_;
  std::vector<GroundPoint> vertices_;
};

// What one pixel sees: its ground point and the zones holding it.
struct ZoneHit {
  bool sees_ground = false;       // false: no ground point (the sky)
  double Xw = 0, Yw = 0;          // the ground point, when it sees ground
  std::vector<std::size_t> zones; // indexes into the zones asked about
};

// The zones (indexes, ascending) holding the ground point of pixel (x, y):
// Camera::ground_point_checked of the pixel, tested against each zone.
// A pixel that sees no ground gets sees_ground = false and no zones.
GROUNDCAM_CAMERA_EXPORT ZoneHit locate(const Camera& camera,
                                       std::span<const Zone> zones, double x,
                                       double y);

// locate for each pixel (x[i], y[i]), the ground points from the batch
// Camera::ground_points (same bits as one call each); threads as there.
// Throws std::invalid_argument when the two lengths differ.
GROUNDCAM_CAMERA_EXPORT std::vector<ZoneHit> locate(
    const Camera& camera, std::span<const Zone> zones,
    std::span<const double> x, std::span<const double> y,
    unsigned threads = 0);

}  // namespace groundcam
