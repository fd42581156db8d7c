// zoneview: reads its command line and prints its help without the image
// library; the work itself, and the image library with it, is loaded after.
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "apps/exit_status.h"
#include "apps/module.h"
#include "options.h"

namespace zoneview {
namespace {

// Prints the whole help to standard output. The limits, keys and event lines in it are promises
// about code elsewhere: "undo N" and "refused REASON", for instance, are printed by
// draw_zone_window. The drawing keys are written out by hand and not taken from kDrawKeys, whose
// header includes OpenCV, so a key added there has to be added here as well, and a changed event
// line has to be changed in both places.
void print_help() {
  // One output expression: neighbouring literals are joined by the compiler, and the chain is
  // broken only where a value goes in. The literal after builtin_photo_path() therefore starts
  // with the comma that follows the path. Option descriptions start after 17 characters, so a
  // continuation line needs 17 spaces to line up. Nothing is flushed here; the standard stream is
  // flushed when the program exits normally.
  std::cout
      << kUsage << "\n\n"
      << "Marks zones of ground on a photo (or on every frame of a video) of the camera.\n\n"
         "By default the zone is the rectangle between the ground lines Xw = XW1,\n"
         "Yw = YW1, Xw = XW2 and Yw = YW2 (922, 0, 1162, -480): each line is found by\n"
         "the iso-line search, its x list and y list are printed, and it is drawn in\n"
         "red from its first found point to its last. The photo is then shown in the\n"
         "window \"image\" until a key is pressed.\n\n"
         "  PHOTO          the photo (default: the bundled sample scene,\n"
         "                 " << builtin_photo_path() << ",\n"
         "                 for the reference camera; for another camera a blank\n"
         "                 frame of its size), at most 100 megapixels\n"
         "  --save FILE    also write the marked photo (or video) to FILE; the\n"
         "                 extension chooses the format (.png, .jpg, ...; videos:\n"
         "                 .avi, .mkv, .mp4, .mov). Written to a new file in the\n"
         "                 same folder, then renamed over FILE: a failed save\n"
         "                 leaves FILE as it was, and FILE may be the photo itself;\n"
         "                 a link has the file it names replaced, a device, FIFO\n"
         "                 or folder is refused\n"
         "  --no-window    show no window (scripts, machines without a display)\n"
         "  --zone XW1,YW1,XW2,YW2\n"
         "                 the four zone values, in ground units (the default is\n"
         "                 laid out for the reference camera: with another camera\n"
         "                 no zone is drawn unless one is given)\n"
         "  --zone-file FILE\n"
         "                 draw the zones of FILE instead, in closed form: every edge\n"
         "                 projected through the camera, clipped to the ground seen\n"
         "                 (up to half a degree below the horizontal), drawn\n"
         "                 anti-aliased over a translucent fill, with its name. Prints\n"
         "                 no lists. One zone a line: NAME COLOUR XW,YW XW,YW XW,YW ...\n"
         "                 (three or more vertices, site frame); '#' starts a comment;\n"
         "                 COLOUR is red, green, blue, yellow, cyan, magenta, orange,\n"
         "                 purple, pink, brown, white, black, gray (grey), in any\n"
         "                 case, or #rrggbb. A UTF-8 byte-order mark is skipped.\n"
         "                 A bad file is refused naming its line. Example:\n"
         "                   loading-bay red 922,0 1162,0 1162,-480 922,-480\n"
         "                 FILE may also be GeoJSON (a FeatureCollection of Polygons\n"
         "                 and MultiPolygons in WGS84 longitude/latitude, properties\n"
         "                 name and colour or stroke), known by its .geojson or .json\n"
         "                 name or a first character '{': it is read into the site\n"
         "                 frame of the calibration's site (site_origin, or site_crs\n"
         "                 with site_crs_origin; a camera without one is refused).\n"
         "                 Polygons with holes are refused (split them around the hole)\n"
         "  --calibration FILE\n"
         "                 the camera's calibration file (before GROUNDCAM_CALIBRATION)\n"
         "  --query X,Y    print the ground point of pixel (X, Y) and the zones that\n"
         "                 hold it (the zone file's, else the rectangle, named \"zone\");\n"
         "                 repeatable. One line each, after the lists (with --video\n"
         "                 once, for the video's frame size):\n"
         "                   query x=X y=Y Xw=XW Yw=YW zones=NAME,NAME   (or zones=-)\n"
         "                   query x=X y=Y horizon      (no ground point: the sky)\n"
         "                 with a site, lat=LAT lon=LON follow Yw=YW\n"
         "  --top-view OUT write a bird's-eye view of the photo's ground to OUT:\n"
         "                 north-up (+Yw up, +Xw right), a labelled grid, a scale bar,\n"
         "                 the camera, its field of view and the zones; ground the\n"
         "                 photo does not show is grey\n"
         "                 OUT.tif (or .tiff) with a camera that has a site is a GeoTIFF\n"
         "                 in the site CRS, north up, that a GIS opens in place\n"
         "  --extent XMIN,XMAX,YMIN,YMAX\n"
         "                 the top view's ground (default: what the frame sees, up to\n"
         "                 eight camera heights along the axis, and the camera)\n"
         "  --extent-crs CRS\n"
         "                 the --extent values are in CRS (EPSG:4326: longitudes then\n"
         "                 latitudes, XMIN,XMAX = west,east; any CRS PROJ knows):\n"
         "                 the view shows the box around its four corners in the\n"
         "                 site frame. Needs a camera with a site\n"
         "  --resolution R ground units per top-view pixel (default: 1000 pixels\n"
         "                 on the longer side); at most 100 megapixels and 30000\n"
         "                 pixels on a side (a view that cannot be drawn is refused\n"
         "                 before any work)\n"
         "  --threads N    threads for the top view (default: all cores)\n"
         "  --world-file   also write a world file (OUT with .pgw for .png, .jgw for\n"
         "                 .jpg, ...) and a .prj (OUT with .prj: the site CRS as ESRI\n"
         "                 WKT) beside the top view, so that a GIS places it. Needs a\n"
         "                 camera with a site\n"
         "  --geojson OUT  write a GeoJSON FeatureCollection (WGS84 longitude/latitude)\n"
         "                 of the camera's position, the ground the frame sees (cut\n"
         "                 half a degree below the horizontal), the zones and the\n"
         "                 --query ground points; with --measure also what the\n"
         "                 window shows measured, rewritten after each click and c.\n"
         "                 Needs a camera with a site (usage error otherwise);\n"
         "                 written whole, as --save is\n"
         "  --measure      measure in the window (see below)\n"
         "  --draw-zone NAME\n"
         "                 draw the zone NAME in the window by clicking its vertices\n"
         "                 (see below) and add it to the --zone-file FILE, which is\n"
         "                 created when it is not there: a line in site coordinates,\n"
         "                 or for a GeoJSON FILE a Polygon feature in longitude/latitude\n"
         "                 (needs a camera with a site). The zones FILE holds are drawn\n"
         "                 under it. NAME is one word for a text FILE and must not be\n"
         "                 in FILE already. Needs --zone-file and a window; not with\n"
         "                 --zone, --measure or --video\n"
         "  --colour C     the drawn zone's colour, as in a zone file (default yellow)\n"
         "  --video IN     mark every frame of the video IN; shown in the window\n"
         "                 unless --no-window, written with --save. The zones (the\n"
         "                 zone file's, else the rectangle) are drawn in closed form.\n"
         "                 A progress line goes to standard error; a frame that does\n"
         "                 not decode is reported, skipped and counted, and so are\n"
         "                 frames the video declares and never gives. The window\n"
         "                 plays it at its own rate; Esc or q stops, and the frames\n"
         "                 marked so far are saved as a finished video. The saved\n"
         "                 video is read back before it replaces FILE. Frames of\n"
         "                 more than 100 megapixels are refused.\n"
         "                 IN may also be a live stream (rtsp://, rtsps://, rtmp://,\n"
         "                 http://, https://, udp://, tcp://, srt://; other schemes\n"
         "                 are refused) or a capture device (0, 1, ... or /dev/videoN):\n"
         "                 no frame total, progress shows frames and rate; q, Esc,\n"
         "                 Ctrl-C or SIGTERM stops it and --save keeps a finished\n"
         "                 video of the frames marked so far (a second Ctrl-C ends\n"
         "                 at once, keeping nothing). A stream that sends nothing\n"
         "                 for 10 s has ended.\n"
         "  --help         this text\n\n"
         "Pixels: x to the right, y up; the centre of the image pixel in column C\n"
         "and row R (rows down from the top) is x = C, y = H - R for a picture H rows\n"
         "high.\n\n"
         "Picture size: a photo or video of the camera's frame size is used as it is;\n"
         "of another size with the same aspect ratio, the camera is scaled to it (a\n"
         "note on standard error says so); of another aspect ratio, it is refused.\n\n"
         "The window: Esc or q closes, c clears the marks, s saves the view (to\n"
         "--save FILE, else zoneview-view.png) and prints \"saved FILE\"; any other key\n"
         "closes it, except with --measure. With --measure a left click marks a\n"
         "pixel and prints its ground point; a second click prints the distance\n"
         "between the two; h toggles height mode, where the first click is the foot\n"
         "of an upright object and the second its top; + and - zoom in and out\n"
         "(twice, half the scale) about the pointer, 1 shows one screen pixel a\n"
         "photo pixel, 0 or f the whole photo, the arrows move the view, ? shows the\n"
         "keys. A photo larger than the screen is shown scaled to fit it, at 1:2,\n"
         "1:4 ... (with or without --measure); a click then names\n"
         "the photo position under it, a fraction of a pixel (C and R not whole).\n"
         "One line an event:\n"
         "  point col=C row=R x=X y=Y Xw=XW Yw=YW\n"
         "  horizon col=C row=R x=X y=Y          (no ground point there)\n"
         "  distance d=D from=XW,YW to=XW,YW\n"
         "  height h=H foot=X,Y top=X,Y\n"
         "  mode height | mode distance\n"
         "  clear\n"
         "  saved FILE\n"
         "Numbers are printed in their shortest form that reads back the same.\n\n"
         "Drawing a zone (--draw-zone NAME), the window titled\n"
         "\"zoneview: draw zone 'NAME' into FILE\":\n"
         "  left click  add a vertex (a pixel that sees ground)\n"
         "  Backspace   remove the last vertex\n"
         "  Enter       close the zone and write it\n"
         "  Esc         leave without writing\n"
         "  + / -       zoom in / out about the pointer (to 32 screen pixels a\n"
         "              photo pixel; out to the whole photo)\n"
         "  1           one screen pixel a photo pixel\n"
         "  0 or f      the whole photo\n"
         "  arrows      move the view a quarter of the window\n"
         "  s           save the view as shown (to --save FILE, else\n"
         "              zoneview-view.png)\n"
         "  ?           show or hide this help in the window\n"
         "A photo larger than the screen is shown scaled to fit it (1:2, 1:4 ...);\n"
         "a click names the photo position under it, a fraction of a pixel where\n"
         "the view is scaled (printed col and row are then not whole).\n"
         "Each edge is drawn as the zone will be: the ground edge through the camera\n"
         "(a lens bends it). On Enter the polygon is checked as the zone file reader\n"
         "checks a zone (at least 3 vertices, no crossing or touching edges, an\n"
         "area); one that fails is refused in the window and nothing is written.\n"
         "A good one is added to FILE whole or not at all (a new file beside it,\n"
         "renamed over it), the file's other lines as they were; the program then\n"
         "ends with status 0. Esc or closing the window writes nothing (status 0).\n"
         "One line an event:\n"
         "  vertex N col=C row=R x=X y=Y Xw=XW Yw=YW\n"
         "  horizon col=C row=R x=X y=Y          (no ground there: no vertex)\n"
         "  undo N                               (N vertices left)\n"
         "  refused REASON\n"
         "  saved FILE\n"
         "  written zone=NAME vertices=N file=FILE\n"
         "  cancelled\n\n"
         "The camera: --calibration FILE, else the calibration file named by\n"
         "GROUNDCAM_CALIBRATION, else the built-in reference camera.\n\n"
         "\n"
      << apps::kExitStatusTable;
}

}  // namespace
}  // namespace zoneview

// Control takes one of three ways out: a refused command line returns the usage status, --help
// prints its text and returns, and everything else is handed to the module, whose result becomes
// the exit status. The order matters, because the first two must finish before the module is
// loaded. Work that needs OpenCV belongs behind run_module; calling it from here would tie the
// help to the image library.
int main(int argc, char** argv) {
  using namespace zoneview;
  // Declared outside the try so that it is still in scope for the help test. The handler returns,
  // so the code below it sees only options that were parsed in full.
  Options opt;
  try {
    // The range starts at argv + 1 to skip the program's name: for "zoneview --no-window a.png"
    // argc is 3 and the vector holds two views. With no arguments it is empty. The views point
    // into argv and copy no text, which is sound because argv's strings last as long as the
    // program. They are also read-only, so parsing through them leaves the arguments as typed for
    // the module.
    opt = parse_options(std::vector<std::string_view>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    // The qualifier on apps::kUsage matters: it is an exit status, while the plain kUsage that
    // print_help writes is the usage text. The reason is made a std::string first because two C
    // strings cannot be joined with +. A reason R is reported as "R; see 'zoneview --help'", so
    // the exception's text should not end with a full stop.
    return apps::fail("zoneview", apps::kUsage,
                      std::string(e.what()) + "; see 'zoneview --help'");
  }
  // Reached only when parse_options accepted the command line. Help needs nothing from the module,
  // so it can be read even on a machine where the module cannot be loaded.
  if (opt.help) {
    print_help();
    return apps::kDone;
  }
  // The module gets the raw argc and argv, not `opt`: the options parsed above serve only to
  // refuse a bad command line early and to answer --help. An option therefore has to be understood
  // on the module's side too. File and entry are named by strings, which the compiler and linker
  // do not check against the module; renaming either one there means changing it here, or the
  // mismatch shows only at run time.
  return apps::run_module("zoneview", "zoneview-run.so", "zoneview_main", argc, argv);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a predefined macro, Clang through __has_feature. The feature
// test sits in its own nested #if because a preprocessor without __has_feature could not parse the
// call, even behind a defined() in the same condition.
#define ZONEVIEW_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Both branches set the same name, so the block below has a single condition to test and an
// ordinary build leaves the hook out.
#define ZONEVIEW_LEAK_CHECKED 1
#endif
#endif

#if defined(ZONEVIEW_LEAK_CHECKED)
// Under LeakSanitizer: the window stack (Qt, D-Bus, fontconfig, Xlib, GLib)
// keeps allocations for the life of the process and never frees them. Those
// are not this program's leaks; its own are still reported.
extern "C" __attribute__((visibility("default"), used)) const char*
__lsan_default_suppressions() {
  // The sanitizer's runtime finds this function by its exact name, hence extern "C" and default
  // visibility; `used` keeps it although nothing in the program calls it. Each entry is a "leak:"
  // pattern on its own line, matched as part of a name in the allocation's stack: "libQt5" covers
  // libQt5Core and libQt5Gui alike. Keep the patterns narrow, since one such as "leak:lib" would
  // hide far more than the window stack. The \n after each entry is needed, or two neighbours
  // would merge into one pattern that matches neither library. The literal has static lifetime, so
  // nobody frees it.
  return "leak:libQt5\n"
         "leak:libdbus-1.so\n"
         "leak:libfontconfig.so\n"
         "leak:libX11.so\n"
         "leak:libxcb\n"
         "leak:libglib-2.0.so\n";
}
#endif
