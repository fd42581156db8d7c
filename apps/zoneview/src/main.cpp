// zoneview: marks zones of ground on a photo or a video of the camera.
//
// By default the zone's four border lines (Xw = 922, Yw = 0, Xw = 1162,
// Yw = -480) are found in the image by the camera's iso-line search; their
// found points are printed, one x list and one y list per line, and each line
// is drawn in red from its first to its last point. With --zone-file the
// zones are drawn in closed form instead (zones.h). The photo is then shown
// in the window "image" until a key is pressed (session.h for the keys and
// --measure); --video marks every frame of a video (video.cpp).
//
// The options are read first; then the camera is loaded (camera_setup.h).
// Exit status: see print_help.
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <system_error>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "camera_setup.h"
#include "map.h"
#include "groundcam/geojson.h"
#include "groundcam/camera.h"
#include "options.h"
#include "apps/photo_file.h"
#include "apps/picture_window.h"
#include "session.h"
#include "topview.h"
#include "apps/temporary_file.h"
#include "zone_file.h"
#include "zone_drawing.h"
#include "error_text.h"
#include "apps/exit_status.h"
#include "draw_window.h"

namespace zoneview {
namespace {

// The shared table's statuses, by what they mean here.
using Status = apps::ExitStatus;
constexpr Status kDone = apps::kDone;
constexpr Status kUnreadablePhoto = apps::kBadInput;
constexpr Status kLineNotFound = apps::kNoAnswer;
constexpr Status kSaveFailed = apps::kCannotWrite;
constexpr Status kNoWindowSystem = apps::kNoDisplay;
constexpr Status kSizeMismatch = apps::kSizeMismatch;
constexpr Status kNotAVideo = apps::kBadVideo;
constexpr Status kBadZoneFile = apps::kBadZoneFile;
constexpr Status kCameraNotLoaded = apps::kBadCamera;

constexpr const char* kUnreadableMessage = "Error: 无法读取图像，请检查路径！";
constexpr const char* kWindowTitle = "image";
const cv::Scalar kRed(0, 0, 255);  // blue-green-red order
constexpr int kThickness = 1;

// Drawing positions are ints; a search point is a grid sample inside the
// frame, so anything this far out is a fault, reported as one.
constexpr double kDrawableLimit = 1 << 30;

using groundcam_internal::num;  // shortest text that reads back the same

// "[a, b, c]", each number in its shortest form that reads back the same.
std::string format_list(const std::vector<double>& values) {
  std::string s = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) s += ", ";
    s += num(values[i]);
  }
  return s + "]";
}

// v truncated toward zero, checked to be a finite value that fits first.
int truncated(double v, const char* name) {
  if (!std::isfinite(v) || std::fabs(v) >= kDrawableLimit) {
    throw std::out_of_range("point coordinate " + std::string(name) + " = " +
                            num(v) + " cannot be drawn");
  }
  return static_cast<int>(v);
}

// A search point (x, y), y up from the bottom edge, as a drawing position
// (column, row), rows down from the top of a frame `height` rows high:
// truncate first, then flip.
cv::Point drawing_position(double x, double y, int height) {
  return {truncated(x, "x"), height - truncated(y, "y")};
}

struct ZoneLine {
  bool constant_xw;  // Xw = value, else Yw = value
  double value;
  std::string name() const {
    return std::string(constant_xw ? "Xw" : "Yw") + " = " + num(value);
  }
};

int fail(Status status, const std::string& message) {
  std::cout.flush();
  return apps::fail("zoneview", status, message);
}

using Site = std::optional<groundcam::Site>;

// A drawn zone's colour when --colour does not name one.
constexpr const char* kDrawnZoneColour = "yellow";

bool file_exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// The text of the zone file at `path`, empty when there is none yet.
// Throws ZoneFileError naming the file when it cannot be read or is larger
// than its reader takes.
std::string zone_file_text(const std::string& path, bool geojson) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    throw ZoneFileError(path + ": " + std::generic_category().message(errno));
  }
  if (!S_ISREG(st.st_mode)) throw ZoneFileError(path + ": not a regular file");
  const std::size_t limit = geojson ? groundcam::kGeoJsonMaxBytes : std::size_t{1} << 20;
  if (static_cast<std::size_t>(st.st_size) > limit) {
    throw ZoneFileError(path + ": too large for a zone file");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ZoneFileError(path + ": cannot be read");
  return std::string{std::istreambuf_iterator<char>(in), {}};
}

int finish_photo(cv::Mat& image, const cv::Mat& photo, const groundcam::Camera& camera,
                 const Options& opt, const Zones& zones,
                 const std::optional<TopViewFrame>& top_frame, const Site& site);

// Marks the photo at `img_path`, or with no photo a blank frame of the
// camera's own size.
int draw_lines(const std::optional<std::string>& img_path, const Options& opt,
               const groundcam::Camera& calibrated, const Zones& zones, const Site& site) {
  cv::Mat image;
  if (img_path) {
    std::string why;
    try {
      image = apps::read_photo(*img_path, &why);
    } catch (const apps::PhotoTooLarge& e) {
      return fail(kUnreadablePhoto, e.what());
    }
    if (image.empty()) {
      std::cout.flush();
      // The line this program has always printed, word for word (scripts match
      // it), then which file and why.
      std::cerr << kUnreadableMessage << std::endl;
      std::cerr << "zoneview: cannot read the photo '" << *img_path << "': " << why << std::endl;
      return kUnreadablePhoto;
    }
  } else {
    image = cv::Mat(calibrated.height(), calibrated.width(), CV_8UC3, cv::Scalar(128, 128, 128));
    if (opt.save || opt.window || opt.top_view) {
      std::cerr << "zoneview: note: no photo given: drawing on a blank " << image.cols << " x "
                << image.rows << " frame of the camera (the bundled sample scene is a photo "
                << "of the reference camera only)" << std::endl;
    }
  }
  const std::string img_name = img_path ? *img_path : "the blank frame";
  std::optional<Fitted> fitted;
  try {
    fitted.emplace(fit_to_size(calibrated, image.cols, image.rows));
  } catch (const SizeMismatch& e) {
    return fail(kSizeMismatch, "'" + img_name + "': " + e.what());
  }
  const groundcam::Camera& camera = fitted->camera;
  if (fitted->scaled) std::cerr << "zoneview: note: " << fitted->note << std::endl;
  // A top view that cannot be drawn is refused before any work.
  std::optional<TopViewFrame> top_frame;
  if (opt.top_view) {
    try {
      top_frame = top_view_frame(camera, opt.extent, opt.resolution);
    } catch (const std::exception& e) {
      return fail(kSaveFailed, "cannot make the top view '" + *opt.top_view + "': " + e.what());
    }
  }
  // The top view shows the ground, not what is drawn on it.
  const cv::Mat photo = opt.top_view ? image.clone() : cv::Mat();
  if (zones) {
    mark_zones(image, camera, *zones);
    return finish_photo(image, photo, camera, opt, zones, top_frame, site);
  }

  const ZoneLine lines[] = {{true, opt.zone[0]},
                            {false, opt.zone[1]},
                            {true, opt.zone[2]},
                            {false, opt.zone[3]}};
  for (const ZoneLine& line : lines) {
    std::pair<std::vector<double>, std::vector<double>> found;
    try {
      found = line.constant_xw ? camera.search_x(line.value) : camera.search_y(line.value);
    } catch (const std::exception& e) {
      return fail(kLineNotFound, line.name() + ": the search failed: " + e.what());
    }
    const auto& [x_zero, y_zero] = found;
    std::cout << format_list(x_zero) << '\n' << format_list(y_zero) << '\n';
    if (x_zero.size() != y_zero.size()) {
      return fail(kLineNotFound,
                  line.name() + ": the search gave " +
                      std::to_string(x_zero.size()) + " x values but " +
                      std::to_string(y_zero.size()) + " y values");
    }
    if (x_zero.empty()) {
      return fail(kLineNotFound,
                  line.name() + ": no point found, the line does not cross "
                                "the " + std::to_string(camera.width()) + " x " +
                                std::to_string(camera.height()) + " frame");
    }
    try {
      const cv::Point point1 =
          drawing_position(x_zero.front(), y_zero.front(), camera.height());
      const cv::Point point2 =
          drawing_position(x_zero.back(), y_zero.back(), camera.height());
      cv::line(image, point1, point2, kRed, kThickness);
    } catch (const std::exception& e) {
      return fail(kLineNotFound, line.name() + ": " + e.what());
    }
  }
  std::cout.flush();
  return finish_photo(image, photo, camera, opt, zones, top_frame, site);
}

// What follows the drawing of a photo: the queries, the top view, the saved
// picture and the window.
int finish_photo(cv::Mat& image, const cv::Mat& photo, const groundcam::Camera& camera,
                 const Options& opt, const Zones& zones,
                 const std::optional<TopViewFrame>& top_frame, const Site& site) {
  const std::vector<StyledZone> asked = zones ? *zones : std::vector<StyledZone>{
                                                             rectangle_zone(opt.zone)};
  print_queries(camera, asked, opt.queries, site ? &*site : nullptr);
  if (opt.geojson) {
    try {
      write_map_geojson(*opt.geojson, camera, *site, asked, opt.queries);
    } catch (const std::exception& e) {
      return fail(kSaveFailed, e.what());
    }
  }
  if (opt.top_view) {
    try {
      if (site && is_tiff(*opt.top_view)) {
        write_geotiff(*opt.top_view, render_top_view(photo, camera, asked, *top_frame, opt.threads),
                      *site, *top_frame);
      } else {
        write_top_view(*opt.top_view, photo, camera, asked, *top_frame, opt.threads);
      }
      if (opt.world_file) write_world_file(*opt.top_view, *site, *top_frame);
    } catch (const std::exception& e) {
      return fail(kSaveFailed, "cannot make the top view '" + *opt.top_view + "': " + e.what());
    }
  }
  if (opt.save) {
    // The photo read may be the target itself: it is replaced only by a
    // whole new file.
    if (const std::string why = apps::save_photo(*opt.save, image); !why.empty()) {
      return fail(kSaveFailed, "cannot save the marked photo to '" +
                                   *opt.save + "': " + why);
    }
  }
  if (!opt.window) return kDone;

  if (const std::string problem = apps::window_system_problem(); !problem.empty()) {
    return fail(kNoWindowSystem, "cannot show the window: " + problem +
                                     (opt.draw_zone ? std::string("; --draw-zone needs a window")
                                                    : "; run with --no-window (and --save FILE "
                                                      "to keep the marked photo)"));
  }
  if (opt.draw_zone) {
    const std::string& path = *opt.zone_file;
    const std::string colour = opt.colour ? *opt.colour : kDrawnZoneColour;
    const bool geo = is_geojson_file(path);
    draw_zone_window("zoneview: draw zone '" + *opt.draw_zone + "' into " + path, image, camera,
                     *opt.draw_zone, parse_colour(colour), [&](const groundcam::Zone& zone) {
                       // The file as it is now: it is added to, not replaced by what
                       // was read at the start.
                       const std::string old = zone_file_text(path, geo);
                       const std::string text =
                           geo ? append_geojson_zone(old, zone, colour, *site, path)
                               : append_zone_text(old, zone, colour, path);
                       apps::write_file_atomically(path, text, {}, "the zone file");
                       std::cout << "written zone=" << zone.name() << " vertices="
                                 << zone.vertices().size() << " file=" << path << std::endl;
                     },
                     opt.save ? *opt.save : "zoneview-view.png");
    return kDone;
  }
  // With --geojson the map follows the measuring: rewritten, whole, after
  // every measurement, so it holds what the view shows when the window
  // closes (or the program is stopped).
  std::function<void(const std::vector<Measurement>&)> on_change;
  if (opt.geojson && opt.measure) {
    on_change = [&](const std::vector<Measurement>& measured) {
      try {
        write_map_geojson(*opt.geojson, camera, *site, asked, opt.queries, measured);
      } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "zoneview: " << e.what() << std::endl;
      }
    };
  }
  show_window(kWindowTitle, image, camera, opt, on_change);
  return kDone;
}

}  // namespace
}  // namespace zoneview

// The program's work, loaded by the zoneview executable once its command
// line is read: the image library comes with it, and only then.
extern "C" __attribute__((visibility("default"))) int zoneview_main(int argc, char** argv) {
  using namespace zoneview;
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  apps::prepare_for_temporary_files();
  Options opt;
  try {
    opt = parse_options(std::vector<std::string_view>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    return apps::fail("zoneview", apps::kUsage,
                      std::string(e.what()) + "; see 'zoneview --help'");
  }
  std::optional<groundcam::Camera> camera;
  std::optional<Calibration> file;
  try {
    camera.emplace(load_camera(opt.calibration, &file));
  } catch (const std::exception& e) {
    return fail(kCameraNotLoaded, std::string("cannot load the camera parameters: ") + e.what());
  }
  Site site;
  try {
    const char* env = std::getenv("GROUNDCAM_CALIBRATION");
    site = load_site(file, opt.calibration ? *opt.calibration : env ? env : "");
  } catch (const std::exception& e) {
    return fail(kCameraNotLoaded, std::string("cannot place the camera on the map: ") + e.what());
  }
  // What needs the map is refused before any work when the camera has none.
  if (!site) {
    for (const auto& [given, what] : {std::pair{opt.geojson.has_value(), "--geojson"},
                                      std::pair{opt.extent_crs.has_value(), "--extent-crs"},
                                      std::pair{opt.world_file, "--world-file"}}) {
      if (given) return fail(apps::kUsage, no_site_message(what));
    }
    if (opt.top_view && is_tiff(*opt.top_view)) {
      std::cerr << "zoneview: note: the camera has no site: the top view '" << *opt.top_view
                << "' is a plain TIFF, not placed on the map (add site_origin = LAT, LON to "
                   "the calibration file for a GeoTIFF)"
                << std::endl;
    }
  }
  if (opt.extent_crs) {
    try {
      opt.extent = extent_in_site(*site, *opt.extent_crs, *opt.extent);
    } catch (const std::exception& e) {
      return fail(apps::kUsage, std::string(e.what()) + "; see 'zoneview --help'");
    }
  }
  Zones zones;
  // --draw-zone adds to the zone file, which may not be there yet or hold
  // no zone so far.
  const bool drawing = opt.draw_zone.has_value();
  if (drawing) {
    try {
      if (opt.colour) (void)parse_colour(*opt.colour);
    } catch (const std::invalid_argument& e) {
      return fail(apps::kUsage, "--colour: " + std::string(e.what()) + "; see 'zoneview --help'");
    }
  }
  if (opt.zone_file) {
    const bool geo = is_geojson_file(*opt.zone_file);
    if (drawing && !geo) {
      if (const std::string why = zone_name_problem(*opt.draw_zone); !why.empty()) {
        return fail(apps::kUsage, "--draw-zone: " + why + "; see 'zoneview --help'");
      }
    }
    try {
      if (geo) {
        if (!site) {
          return fail(kBadZoneFile, "the zone file '" + *opt.zone_file + "' is GeoJSON: " +
                                        no_site_message("a GeoJSON zone file"));
        }
        zones = drawing && !file_exists(*opt.zone_file)
                    ? std::vector<StyledZone>{}
                    : read_geojson_zone_file(*opt.zone_file, *site, drawing);
      } else {
        zones = drawing && !file_exists(*opt.zone_file)
                    ? std::vector<StyledZone>{}
                    : read_zone_file(*opt.zone_file, drawing);
      }
    } catch (const std::exception& e) {
      return fail(kBadZoneFile, std::string("bad zone file ") + e.what());
    }
    if (drawing) {
      for (const StyledZone& z : *zones) {
        if (z.zone.name() == *opt.draw_zone) {
          return fail(apps::kUsage, "--draw-zone: the zone file '" + *opt.zone_file +
                                        "' has a zone '" + *opt.draw_zone +
                                        "' already; choose another name");
        }
      }
    }
  }
  // The default zone and the sample scene are laid out for the reference
  // camera; on another camera's ground they mean nothing.
  const bool reference = is_reference_camera(*camera);
  if (!zones && !opt.zone_given && !reference) {
    std::cerr << "zoneview: note: no zone drawn: the default zone is laid out for the reference "
                 "camera, not this calibration; give one with --zone XW1,YW1,XW2,YW2 or "
                 "--zone-file FILE"
              << std::endl;
    zones = std::vector<StyledZone>{};
  }
  try {
    if (opt.video) {
      const VideoOutcome v = mark_video(*opt.video, opt, *camera, zones, site);
      return v.status == VideoOutcome::kNotAVideo  ? fail(kNotAVideo, v.message)
             : v.status == VideoOutcome::kSize     ? fail(kSizeMismatch, v.message)
             : v.status == VideoOutcome::kSave     ? fail(kSaveFailed, v.message)
             : v.status == VideoOutcome::kNoWindow ? fail(kNoWindowSystem, v.message)
                                                   : kDone;
    }
    // No photo: the sample scene where it is a photo of this camera, else
    // the camera's own frame.
    std::optional<std::string> photo = opt.photo;
    if (!photo && reference) photo = builtin_photo_path();
    return draw_lines(photo, opt, *camera, zones, site);
  } catch (const std::exception& e) {
    return fail(kLineNotFound, e.what());
  }
}

