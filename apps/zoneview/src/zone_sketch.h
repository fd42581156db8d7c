// A zone drawn by clicking on a picture of the camera, without the window:
// the clicked pixels, their ground points, and the polygon they make.
//
// Vertices are image pixels (column, row), rows down from the top, pixel
// centres at whole values, possibly fractional (a click on a scaled view).
// The camera's pixel frame point of (col, row) is (col, height - row), the
// Pixel frame of <groundcam/camera.h>'s Conventions; the camera's frame is
// the picture's (zoneview fits it to the picture's size first).
//
// The states: drawing (vertices are added and removed), closed (the polygon
// is a zone; it can be reopened when writing it is refused) and cancelled.
// Nothing is ever thrown for a click: a click that cannot be a vertex is
// reported by add()'s answer.
#pragma once

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <vector>

#include "groundcam/camera.h"
#include "groundcam/zones.h"

namespace zoneview {

class ZoneSketch {
 public:
  struct Vertex {
    double col, row;  // the clicked image pixel
    double Xw, Yw;    // its ground point, site frame
  };
  enum class State { drawing, closed, cancelled };
  enum class Added {
    added,      // a new last vertex
    outside,    // not on the picture (or not a finite position)
    no_ground,  // its line of sight meets no ground: the sky, past the lens
    repeated,   // the last vertex's pixel again (a double click)
    finished,   // the sketch is closed or cancelled: nothing changes
  };

  // A sketch of the zone `name` on pictures of `camera` (copied: a Camera
  // is an immutable value).
  ZoneSketch(groundcam::Camera camera, std::string name);

  State state() const { return state_; }
  const std::string& name() const { return name_; }
  const std::vector<Vertex>& vertices() const { return vertices_; }
  const groundcam::Camera& camera() const { return camera_; }

  // Adds the pixel (col, row) as the last vertex, while drawing.
  Added add(double col, double row);
  // Removes the last vertex, while drawing; false when there is none.
  bool remove_last();

  // Why the vertices are no zone yet: fewer than three ("... needs at
  // least 3 vertices ..."), or what groundcam::Zone refuses in them (edges
  // that cross or touch, no area); none when they make one.
  std::optional<std::string> problem() const;
  // Closes the polygon when the vertices make a zone: true, and state()
  // is closed. Otherwise false, the reason in `why` when given, and the
  // sketch stays as it was.
  bool close(std::string* why = nullptr);
  // The zone of a closed sketch. Throws std::logic_error when not closed.
  groundcam::Zone zone() const;
  // Back to drawing from closed (the zone could not be kept).
  void reopen();
  // Gives up: state() is cancelled, whatever it was.
  void cancel();

  // The ground points of the vertices, in order.
  std::vector<groundcam::GroundPoint> ground() const;

  // The picture of the sketch as the zone will be drawn, every ground edge
  // projected through the camera (a lens bends it), in drawing positions
  // (zone_drawing.h): the edges between consecutive vertices, then, with
  // three or more vertices, the closing edge from the last to the first.
  std::vector<std::vector<cv::Point2d>> edges() const;
  // The edge from the last vertex to the ground point under the pointer at
  // pixel (col, row); empty when there is no vertex or that pixel sees no
  // ground.
  std::vector<cv::Point2d> edge_to(double col, double row) const;

 private:
  groundcam::Camera camera_;
  std::string name_;
  std::vector<Vertex> vertices_;
  State state_ = State::drawing;
};

}  // namespace zoneview
