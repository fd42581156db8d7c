// What zoneview does beyond the search drawing: zones in closed form, the
// queries, the top view, the window with its keys and measuring, video.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "groundcam/camera.h"
#include "groundcam/site.h"
#include "measurement.h"
#include "options.h"
#include "topview.h"
#include "zone_file.h"

namespace zoneview {

// The zones of --zone-file, or none (the search drawing of --zone).
using Zones = std::optional<std::vector<StyledZone>>;

// Draws the zones on `image` (a frame of `camera`) in closed form.
void mark_zones(cv::Mat& image, const groundcam::Camera& camera,
                const std::vector<StyledZone>& zones);

// One line on standard output for each query, in order:
//   query x=X y=Y Xw=XW Yw=YW zones=NAME,NAME   (zones=- when in none)
//   query x=X y=Y horizon                       (sees no ground)
// numbers in their shortest form that reads back the same; with a site,
// " lat=LAT lon=LON" (WGS84 degrees) follows Yw=YW.
void print_queries(const groundcam::Camera& camera, const std::vector<StyledZone>& zones,
                   const std::vector<Query>& queries, const groundcam::Site* site = nullptr);

// Writes the bird's-eye view of `photo` (a frame of `camera`) in `frame`
// (top_view_frame, asked before any work) to `path`. Throws std::exception
// with the reason when it cannot be written.
void write_top_view(const std::string& path, const cv::Mat& photo,
                    const groundcam::Camera& camera, const std::vector<StyledZone>& zones,
                    const TopViewFrame& frame, unsigned threads = 0);

// Shows `image` in the window `title` until it is closed, scaled to fit the
// screen when it is larger: Esc or q closes, c clears the marks, s saves
// the view (to --save FILE, else zoneview-view.png); in the default mode any
// other key closes, with --measure clicks measure (see the help text; a
// click names the picture position under it, through the view), h toggles
// height mode, + - 1 0 zoom, the arrows pan and ? shows the keys.
// `on_change`, when given, is called with what the view shows measured
// (points, distances, heights in the order made) after each measurement and
// after c clears them.
void show_window(const std::string& title, const cv::Mat& image,
                 const groundcam::Camera& camera, const Options& opt,
                 const std::function<void(const std::vector<Measurement>&)>& on_change = {});

// Writes `image` to `path` through a temporary file in the same folder,
// renamed over the target when complete: a failure leaves the target as it
// was. Throws std::runtime_error with the reason.
void write_image_atomically(const std::string& path, const cv::Mat& image);

struct VideoOutcome {
  enum Status { kDone, kNotAVideo, kSize, kSave, kNoWindow } status = kDone;
  std::string message;
};

// Marks every frame of the video `path` (see the help text); with a site,
// the queries carry latitude/longitude and --geojson is written.
VideoOutcome mark_video(const std::string& path, const Options& opt,
                        const groundcam::Camera& camera, const Zones& zones,
                        const std::optional<groundcam::Site>& site = std::nullopt);

}  // namespace zoneview
