/*
 * Turns the command line into an Options value and finds the bundled sample photo. parse_options
 * declares the options and the rules between them, lets the shared CommandLine read the words,
 * then checks and copies what was given; parse_zone and parse_query handle single values and can
 * be called alone. Bad input surfaces as UsageError, so a caller has one type to catch.
 */
#include "options.h"

#include <filesystem>
#include <system_error>

#include "apps/command_line.h"
#include "apps/numbers.h"

namespace zoneview {

std::array<double, 4> parse_zone(std::string_view text) {
  std::array<double, 4> zone{};
  std::string_view rest = text;
  for (std::size_t i = 0; i < zone.size(); ++i) {
    const auto comma = rest.find(',');
    const bool last = i + 1 == zone.size();
    // Every number but the last must be followed by a comma, and the last must not be. "1,2,3"
    // fails at the third number, where the comma is missing, and "1,2,3,4,5" at the fourth, where
    // there is one too many.
    if (last != (comma == std::string_view::npos)) {
      throw UsageError("--zone needs four numbers XW1,YW1,XW2,YW2, got '" +
                       std::string(text) + "'");
    }
    try {
      zone[i] = apps::parse_number(rest.substr(0, comma), "--zone");
    } catch (const std::invalid_argument& e) {
      throw UsageError(e.what());
    }
    if (!last) rest.remove_prefix(comma + 1);
  }
  // Two equal values of one coordinate make the rectangle a line.
  if (zone[0] == zone[2] || zone[1] == zone[3]) {
    throw UsageError("--zone '" + std::string(text) + "': the zone has no area (" +
                     (zone[0] == zone[2] ? "XW1 = XW2" : "YW1 = YW2") + ")");
  }
  return zone;
}

Query parse_query(std::string_view text) {
  try {
    const auto v = apps::parse_numbers<2>(text, "--query", "two numbers X,Y");
    return {v[0], v[1]};
  } catch (const std::invalid_argument& e) {
    throw UsageError(e.what());
  }
}

Options parse_options(const std::vector<std::string_view>& args) {
  Options o;
  apps::CommandLine cl("zoneview", "Marks zones of ground on a photo of the camera");
  CLI::App& app = cl.app();
  // Optional locals keep "not given" apart from any value, so the defaults in Options stay in
  // place unless the option was used. They are bound by reference and must outlive cl.read.
  std::optional<std::string> zone_text, photo, save;
  std::optional<std::array<double, 4>> extent;
  std::optional<double> resolution;
  std::optional<long long> threads;
  bool no_window = false;
  CLI::Option* photo_opt = app.add_option("PHOTO", photo, "the photo");
  CLI::Option* save_opt = cl.file("--save", save, "also write the marked photo here");
  CLI::Option* no_window_opt = cl.flag("--no-window", no_window, "show no window");
  CLI::Option* zone_opt = app.add_option("--zone", zone_text, "the zone XW1,YW1,XW2,YW2");
  CLI::Option* zone_file_opt = cl.file("--zone-file", o.zone_file, "the zone file");
  cl.file("--calibration", o.calibration, "the camera's calibration file");
  std::vector<std::array<double, 2>> queries;
  cl.numbers_each<2>("--query", queries, "two numbers X,Y", "a pixel to measure");
  CLI::Option* top_opt = cl.file("--top-view", o.top_view, "write a top view");
  CLI::Option* extent_opt = cl.numbers<4>("--extent", extent, "four numbers XMIN,XMAX,YMIN,YMAX",
                                          "the top view's ground");
  CLI::Option* res_opt = cl.number("--resolution", resolution, "ground units per top-view pixel");
  CLI::Option* threads_opt = cl.whole("--threads", threads, 1, 1024, "threads for the top view");
  CLI::Option* measure_opt = cl.flag("--measure", o.measure, "measure in the window");
  CLI::Option* video_opt = cl.file("--video", o.video, "mark every frame of a video");
  CLI::Option* extent_crs_opt =
      cl.file("--extent-crs", o.extent_crs, "the CRS of the --extent values");
  CLI::Option* world_opt =
      cl.flag("--world-file", o.world_file, "write a world file and .prj beside the top view");
  cl.file("--geojson", o.geojson, "write what the camera sees as GeoJSON");
  CLI::Option* draw_opt =
      cl.file("--draw-zone", o.draw_zone, "draw the zone NAME by clicking, add it to --zone-file")
          ->type_name("NAME");
  CLI::Option* colour_opt =
      cl.file("--colour", o.colour, "the drawn zone's colour")->type_name("C");
  // In CLI11 excludes works in both directions, whichever option it is set on, while needs works
  // in one: --draw-zone requires --zone-file, but --zone-file can stand alone.
  zone_opt->excludes(zone_file_opt);
  // Excluding --top-view also shuts out --extent, --resolution, --threads and --world-file, since
  // each of them needs it, and --extent-crs through --extent.
  video_opt->excludes(photo_opt)->excludes(measure_opt)->excludes(top_opt);
  measure_opt->excludes(no_window_opt);
  draw_opt->needs(zone_file_opt)
      ->excludes(zone_opt)
      ->excludes(video_opt)
      ->excludes(measure_opt)
      ->excludes(no_window_opt);
  colour_opt->needs(draw_opt);
  extent_opt->needs(top_opt);
  res_opt->needs(top_opt);
  threads_opt->needs(top_opt);
  extent_crs_opt->needs(extent_opt);
  world_opt->needs(top_opt);
  (void)save_opt;
  // The reader gets its own strings, copied from the views in args.
  std::vector<std::string> words(args.begin(), args.end());
  try {
    cl.read(words);
  } catch (const apps::HelpRequested&) {
    // Only the help: nothing read before --help counts.
    Options help;
    help.help = true;
    return help;
  }
  o.photo = photo;
  o.save = save;
  o.window = !no_window;
  // zone and zone_given change together; without --zone the default rectangle stays and zone_given
  // remains false.
  if (zone_text) {
    o.zone = parse_zone(*zone_text);
    o.zone_given = true;
  }
  for (const auto& q : queries) o.queries.push_back({q[0], q[1]});
  if (extent) {
    // Written as "not below" so that equal limits are refused, and a NaN too, since every
    // comparison with one is false.
    if (!((*extent)[0] < (*extent)[1]) || !((*extent)[2] < (*extent)[3])) {
      throw UsageError("--extent: XMIN must be below XMAX and YMIN below YMAX");
    }
    o.extent = extent;
  }
  if (resolution) {
    if (!(*resolution > 0)) throw UsageError("--resolution must be positive");
    o.resolution = resolution;
  }
  // The bounds given with --threads keep the value within 1 to 1024, so the cast loses nothing.
  // Without the option, threads stays 0.
  if (threads) o.threads = static_cast<unsigned>(*threads);
  return o;
}

std::string builtin_photo_path() {
  std::error_code ec;
  // On Linux this link names the running program, so the result does not depend on the working
  // directory: /opt/g/bin/zoneview leads to /opt/g/share/groundcam/sample-scene.png. If the link
  // cannot be read, the path becomes ../share/groundcam/sample-scene.png, relative to the working
  // directory. The path is only composed; whether the photo exists is not checked.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::filesystem::path bin = ec ? std::filesystem::path(".")
                                       : exe.parent_path();
  return (bin / ".." / "share" / "groundcam" / "sample-scene.png")
      .lexically_normal()
      .string();
}

}  // namespace zoneview
