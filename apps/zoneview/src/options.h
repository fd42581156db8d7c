// The command line of zoneview.
#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "apps/command_line.h"

namespace zoneview {

// The zone's four border lines in search order: Xw, Yw, Xw, Yw.
inline constexpr std::array<double, 4> kDefaultZone = {922, 0, 1162, -480};

struct Query {
  double x, y;  // pixel frame: x right from the left edge, y up from the bottom
};

struct Options {
  std::optional<std::string> photo;  // none: the built-in path
  std::optional<std::string> save;   // also write the marked photo here
  bool window = true;                // show the window and wait for a key
  std::array<double, 4> zone = kDefaultZone;
  bool zone_given = false;           // --zone was on the command line
  bool help = false;
  std::optional<std::string> calibration;  // --calibration FILE
  std::optional<std::string> zone_file;    // --zone-file FILE
  std::vector<Query> queries;              // --query X,Y, in order
  std::optional<std::string> top_view;     // --top-view OUT
  std::optional<std::array<double, 4>> extent;  // xmin, xmax, ymin, ymax
  std::optional<double> resolution;        // ground units per top-view pixel
  bool measure = false;                    // --measure
  std::optional<std::string> video;        // --video IN
  unsigned threads = 0;                    // --threads N (0: all cores)
  std::optional<std::string> extent_crs;   // --extent-crs CRS: the extent's CRS
  bool world_file = false;                 // --world-file: .pgw and .prj beside the top view
  std::optional<std::string> geojson;      // --geojson OUT
  std::optional<std::string> draw_zone;    // --draw-zone NAME: draw it, add it to --zone-file
  std::optional<std::string> colour;       // --colour C: the drawn zone's colour
};

// One line: the program's synopsis.
inline constexpr const char* kUsage =
    "usage: zoneview [PHOTO | --video IN] [--save FILE] [--no-window] "
    "[--zone XW1,YW1,XW2,YW2 | --zone-file FILE] [--calibration FILE] "
    "[--query X,Y]... [--top-view OUT [--extent XMIN,XMAX,YMIN,YMAX] "
    "[--extent-crs CRS] [--resolution R] [--threads N] [--world-file]] [--geojson OUT] "
    "[--measure | --draw-zone NAME [--colour C]] [--help]";

// A command line that cannot be understood; what() says why in a few words.
using UsageError = apps::UsageError;

// Parses the arguments after the program name, by the rules every program
// shares (<apps/command_line.h>): options in any order, a value after a
// blank or '=', "--" ending the options.
// Throws UsageError for an unknown option, a missing or malformed value, a
// repeated option (other than --query) or a second photo, and for options
// that do not go together: --zone with --zone-file, a photo, --measure or
// --top-view with --video, --measure with --no-window, --draw-zone without
// --zone-file or with --zone, --video, --measure or --no-window, --colour
// without --draw-zone, --extent, --resolution,
// --threads or --world-file without --top-view, --extent-crs without
// --extent, an extent
// that is empty (XMIN >= XMAX or YMIN >= YMAX), a resolution that is not
// positive, a thread count that is not a whole number from 1 to 1024.
Options parse_options(const std::vector<std::string_view>& args);

// Four finite decimal numbers separated by commas, "922,0,1162,-480".
// Throws UsageError otherwise, and for a zone without area: XW1 = XW2 or
// YW1 = YW2 ("the zone has no area").
std::array<double, 4> parse_zone(std::string_view text);

// Two finite numbers "X,Y" for `option` (its name in the message).
Query parse_query(std::string_view text);


// The bundled sample scene: share/groundcam/sample-scene.png beside the
// directory of the running program (bin/), in the build tree and in an
// installed tree alike.
std::string builtin_photo_path();

}  // namespace zoneview
