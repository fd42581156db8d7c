// zoneview run the way a user runs it, without a window: what it prints, the
// picture it saves, and how it fails.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "process.h"
#include "zoneview_support.h"

namespace {

using testing_support::lines;
using testing_support::run;
using namespace zoneview_test;

// ---- What is printed -------------------------------------------------------

struct ListsCase {
  const char* name;
  std::vector<std::string> args;  // after the program name
  // Typed out by hand beside the arguments, so the expected lists do not depend on how the program
  // parses the text it is given.
  std::array<double, 4> zone;     // the zone those arguments ask for
};

// GoogleTest finds this overload through the argument's type and uses it to show the parameter;
// without it a failure would show the struct as raw bytes.
void PrintTo(const ListsCase& c, std::ostream* os) { *os << c.name; }

class PrintedLists : public testing::TestWithParam<ListsCase> {};

// The expected lists come from calling the library inside the test process, and the whole output
// is compared, so a missing, extra or reordered line fails as well as a wrong number.
TEST_P(PrintedLists, AreTheFourLibrarySearchesInOrder) {
  const ListsCase& c = GetParam();
  std::vector<std::string> argv = {kZoneview};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  const auto o = run(argv);
  EXPECT_EQ(o.signal, 0);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(lines(o.out), expected_lines(c.zone));
}

// The last case covers number forms and the end of options: "+1000", "-100.5", "1.2e3" and "-3e2"
// must be read as 1000, -100.5, 1200 and -300, and the path after "--" is still taken as the
// photo. The lambda at the end names each test after its case, so case names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Runs, PrintedLists,
    testing::Values(
        // No photo named: the built-in path, which is the bundled scene.
        ListsCase{"builtin_photo", {"--no-window"}, kZone},
        ListsCase{"sample_scene", {"--no-window", kSampleScene}, kZone},
        ListsCase{"other_zone",
                  {kSampleScene, "--zone", "900,10,1100,-400", "--no-window"},
                  {900, 10, 1100, -400}},
        ListsCase{"values_after_equals",
                  {"--zone=+1000,-100.5,1.2e3,-3e2", "--no-window", "--", kSampleScene},
                  {1000, -100.5, 1200, -300}}),
    [](const auto& info) { return std::string(info.param.name); });

// Takes the printed text apart item by item instead of comparing whole lines, so a failure points
// at the one number that is off.
TEST(PrintedLists, EveryNumberIsItsShortestRoundTripForm) {
  const auto o = run({kZoneview, "--no-window", kSampleScene});
  ASSERT_EQ(o.status, 0) << o.err;
  const auto found = searches(kZone);
  const auto printed = lines(o.out);
  // Must hold before the loop, because line i reads found[i / 2] and there are only four searches.
  ASSERT_EQ(printed.size(), 8u);
  for (std::size_t i = 0; i < printed.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i + 1) + ": " + printed[i]);
    // Even lines are x lists and odd lines y lists: i = 5 gives found[2].second, the y list of the
    // third search.
    const auto& want = i % 2 == 0 ? found[i / 2].first : found[i / 2].second;
    // The splitting below needs at least one item: the body of "[]" would become a lone separator
    // and be read as one empty number.
    ASSERT_FALSE(want.empty());
    // "[a, b, c]": each item reads back to the library's double, and no
    // shorter text would.
    std::string body = printed[i];
    // Guards the substr below, whose length would wrap around for a line shorter than its two
    // brackets.
    ASSERT_GE(body.size(), 2u);
    ASSERT_EQ(body.front(), '[');
    ASSERT_EQ(body.back(), ']');
    // Drops the brackets and adds a closing separator so that the last item ends like the others:
    // "[1, 2]" becomes "1, 2, ", which splits into "1" and "2" with nothing left over.
    body = body.substr(1, body.size() - 2) + ", ";
    std::size_t k = 0;
    // `at` is where the current item starts and k is its index; k lives outside the loop because
    // the item count is checked afterwards.
    for (std::size_t at = 0; at < body.size(); ++k) {
      const auto end = body.find(", ", at);
      ASSERT_NE(end, std::string::npos);
      const std::string item = body.substr(at, end - at);
      // Stops before want[k] is read out of bounds when more items are printed than the library
      // found.
      ASSERT_LT(k, want.size());
      double back = 0;
      const auto r = std::from_chars(item.data(), item.data() + item.size(), back);
      // from_chars stops quietly at the first character it cannot use, so the end pointer is
      // checked too; otherwise "12abc" would pass as 12.
      EXPECT_TRUE(r.ec == std::errc() && r.ptr == item.data() + item.size()) << item;
      EXPECT_EQ(back, want[k]) << item;
      // Reading back equal is not enough: "1.50" and "1.5" give the same double, and only the text
      // comparison tells them apart.
      EXPECT_EQ(item, shortest(want[k]));
      at = end + 2;
    }
    // Catches a list that stops early, which the checks inside the loop cannot see.
    EXPECT_EQ(k, want.size());
  }
}

// ---- The saved picture -----------------------------------------------------

// The scene's bands are 12 ground units wide, centred on the zone's lines.
constexpr double kBandHalfWidth = 6;

double distance_to_nearest_zone_line(const cv::Point& p) {
  // Undoes the flip in drawing_position: image rows count downwards, while the library's y counts
  // upwards from the bottom, so row 960 is y = 0.
  const auto [Xw, Yw] = groundcam::calc_distance(p.x, 960 - p.y,
                                                 groundcam::alpha, groundcam::beta);
  // Elements 0 and 2 of the zone are Xw values, 1 and 3 are Yw values. The distance is to the
  // endless lines, not to the segments between the zone's corners.
  return std::min({std::fabs(Xw - kZone[0]), std::fabs(Yw - kZone[1]),
                   std::fabs(Xw - kZone[2]), std::fabs(Yw - kZone[3])});
}

// Checks both directions: each pixel of the four segments is red, and each red pixel belongs to a
// band. Either half alone would accept a picture with too much or too little red.
TEST(SavedPicture, RedLiesAlongTheFourPaintedBandsAndNowhereElse) {
  Scratch scratch;
  const std::string saved = scratch.path("marked.png");
  const auto o = run({kZoneview, "--no-window", "--save", saved, kSampleScene});
  ASSERT_EQ(o.status, 0) << o.err;

  // imread with its default flags gives 8-bit BGR with three channels, which the Vec3b access
  // below relies on. It returns an empty Mat on failure instead of throwing, hence the checks
  // before any pixel is read.
  const cv::Mat scene = cv::imread(kSampleScene);
  const cv::Mat marked = cv::imread(saved);
  ASSERT_FALSE(scene.empty());
  ASSERT_FALSE(marked.empty()) << saved;
  ASSERT_EQ(marked.size(), scene.size());

  // Each segment is there in full, from the first to the last point found...
  const auto found = searches(kZone);
  std::vector<cv::Vec3b> band_colours;
  for (const auto& [xs, ys] : found) {
    ASSERT_FALSE(xs.empty());
    const cv::Point from = drawing_position(xs.front(), ys.front());
    const cv::Point to = drawing_position(xs.back(), ys.back());
    SCOPED_TRACE("segment " + std::to_string(from.x) + "," + std::to_string(from.y) +
                 " to " + std::to_string(to.x) + "," + std::to_string(to.y));
    // Visits the pixels of the 8-connected line between the two ends, so a gap of a single pixel
    // fails.
    cv::LineIterator it(marked, from, to, 8);
    // A very short segment would let the loop below pass after looking at almost nothing.
    EXPECT_GT(it.count, 100) << "a segment across the frame";
    for (int i = 0; i < it.count; ++i, ++it) {
      ASSERT_TRUE(is_red(marked.at<cv::Vec3b>(it.pos()))) << it.pos();
    }
    // Samples the unmarked scene at the segment's first pixel, which lies on the painted band.
    band_colours.push_back(scene.at<cv::Vec3b>(cv::LineIterator(scene, from, to).pos()));
  }
  // All four bands must share one colour, because the scan below uses the first sample as the
  // colour of every band.
  for (const auto& c : band_colours) EXPECT_EQ(c, band_colours.front());

  // ...every red pixel lies on a painted band, and nothing else changed.
  int red = 0;
  for (int r = 0; r < scene.rows; ++r) {
    for (int c = 0; c < scene.cols; ++c) {
      const cv::Point p(c, r);
      // If the scene had red of its own, a red pixel in the marked picture could not be put down
      // to the drawing.
      ASSERT_FALSE(is_red(scene.at<cv::Vec3b>(p))) << "the scene itself has red at " << p;
      if (!is_red(marked.at<cv::Vec3b>(p))) {
        // PNG is lossless, so pixels that were not drawn on can be compared exactly, without a
        // tolerance.
        ASSERT_EQ(marked.at<cv::Vec3b>(p), scene.at<cv::Vec3b>(p)) << p;
        continue;
      }
      ++red;
      ASSERT_EQ(scene.at<cv::Vec3b>(p), band_colours.front()) << "red off the bands at " << p;
      // The colour check alone would accept a band-coloured pixel elsewhere in the scene; this one
      // ties it to the zone. A pixel that maps to Xw = 926 is 4 units from the line at 922 and
      // passes.
      ASSERT_LE(distance_to_nearest_zone_line(p), kBandHalfWidth) << p;
    }
  }
  EXPECT_GT(red, 0);
}

// One target lies in a folder that does not exist, the other has an extension that names no image
// format; both must end in a single line that names the target.
TEST(SavedPicture, FailedWriteIsAnError) {
  Scratch scratch;
  for (const std::string& target : {scratch.path("no-such-dir/marked.png"),
                                    scratch.path("marked.unknown-format")}) {
    SCOPED_TRACE(target);
    const auto o = run({kZoneview, "--no-window", "--save", target, kSampleScene});
    EXPECT_EQ(o.signal, 0);
    EXPECT_NE(o.status, 0);
    const auto err = lines(o.err);
    ASSERT_EQ(err.size(), 1u) << o.err;
    EXPECT_NE(err[0].find(target), std::string::npos) << err[0];
  }
}

// A save that fails leaves the target as it was, whatever the target: the
// photo itself when a write fails midway (a file size limit stands in for a
// full disk, and holds for root too), a link to a full device, a folder, a
// photo whose format cannot hold the marked colour picture. Nothing is left
// beside it, and the one line says why.
TEST(SavedPicture, FailedSaveLeavesTheTargetAsItWasAndSaysOneLine) {
  const std::string scene_bytes = read_file(kSampleScene);
  struct Case {
    const char* name;
    const char* target;
    bool file_size_limit;  // run under a limit far below the marked photo
    const char* says;      // in the one line
  };
  const Case cases[] = {
      {"write_fails_onto_the_input", "scene.png", true, "File too large"},
      {"link_to_dev_full", "full.png", false, "not a regular file"},
      {"non_empty_folder", "folder.png", false, "directory"},
      {"gray_format_onto_the_input", "gray.pgm", false, "expects gray image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case: the old one is removed at the end of the iteration, so a case
    // cannot see what an earlier one left behind.
    Scratch scratch;
    scratch.write("scene.png", scene_bytes);
    // Opening /dev/full succeeds but writing to it fails with "no space left on device".
    std::filesystem::create_symlink("/dev/full", scratch.path("full.png"));
    std::filesystem::create_directory(scratch.path("folder.png"));
    // The file inside shows whether the folder survived with its contents, and not just its name.
    scratch.write("folder.png/kept.txt", "kept\n");
    cv::Mat gray;
    // PGM holds a single gray channel, so this file is a readable photo whose own format cannot
    // store the red lines.
    cv::cvtColor(cv::imread(kSampleScene), gray, cv::COLOR_BGR2GRAY);
    ASSERT_TRUE(cv::imwrite(scratch.path("gray.pgm"), gray));
    const std::string gray_bytes = read_file(scratch.path("gray.pgm"));
    // Directory order is unspecified, so the names are sorted to make two listings comparable.
    // Only names are listed; contents are checked separately below.
    auto listing = [&] {
      std::vector<std::string> names;
      for (const auto& e : std::filesystem::recursive_directory_iterator(scratch.path("")))
        names.push_back(e.path().string());
      std::sort(names.begin(), names.end());
      return names;
    };
    // Taken after everything above is in place and before the run, so any difference later comes
    // from zoneview.
    const auto before = listing();

    const std::string target = scratch.path(c.target);
    // In the gray case the target is also the photo. The other cases read scene.png, which the
    // first of them also names as its target.
    const std::string photo =
        std::string(c.target) == "gray.pgm" ? target : scratch.path("scene.png");
    std::vector<std::string> argv = {kZoneview, "--no-window", "--save", target, photo};
    // With sh -c, the first word after the script becomes $0 and the rest "$@", so the script runs
    // zoneview with its own arguments. exec replaces the shell, so the status seen is zoneview's,
    // and both the limit and the ignored signal carry over. The limit is 16 x 512 = 8192 bytes.
    if (c.file_size_limit) {
      // 16 blocks of 512 bytes; the signal is ignored so that the write
      // fails with EFBIG instead.
      argv.insert(argv.begin(),
                  {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 16; exec \"$0\" \"$@\""});
    }
    const auto o = run(argv);
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.status, 4);
    // The lists must come out in full even though the save fails.
    EXPECT_EQ(lines(o.out), expected_lines(kZone));
    const auto err = lines(o.err);
    ASSERT_EQ(err.size(), 1u) << o.err;
    // rfind with position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(err[0].rfind("zoneview: cannot save the marked photo to '" + target + "': ", 0), 0u)
        << err[0];
    EXPECT_NE(err[0].find(c.says), std::string::npos) << err[0];

    EXPECT_EQ(listing(), before) << "a file was left or removed";
    // Compared inside EXPECT_TRUE so that a failure prints the short message and not two whole
    // image files.
    EXPECT_TRUE(read_file(scratch.path("scene.png")) == scene_bytes) << "the photo changed";
    EXPECT_TRUE(read_file(scratch.path("gray.pgm")) == gray_bytes) << "the photo changed";
    // The name listing would not notice a link replaced by a regular file, so the link's own
    // target is read.
    EXPECT_EQ(std::filesystem::read_symlink(scratch.path("full.png")), "/dev/full");
    EXPECT_EQ(read_file(scratch.path("folder.png/kept.txt")), "kept\n");
  }
}

TEST(SavedPicture, MayReplaceThePhotoItself) {
  Scratch scratch;
  const std::string photo = scratch.write("scene.png", read_file(kSampleScene));
  const std::string elsewhere = scratch.path("marked.png");
  // This run must come first, while the photo is still unmarked: its output is the reference for
  // the in-place save. After the second run the photo already carries the lines.
  ASSERT_EQ(run({kZoneview, "--no-window", "--save", elsewhere, photo}).status, 0);
  const auto o = run({kZoneview, "--no-window", "--save", photo, photo});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(lines(o.out), expected_lines(kZone));
  EXPECT_TRUE(read_file(photo) == read_file(elsewhere)) << "the photo is not the marked one";
  std::vector<std::string> left;
  // The exact set of names shows that no temporary file stays behind after a successful save.
  for (const auto& e : std::filesystem::directory_iterator(scratch.path("")))
    left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"marked.png", "scene.png"}));
}

// ---- Photos that cannot be read --------------------------------------------

std::string encoded_scene(const std::string& ext) {
  std::vector<unsigned char> bytes;
  // EXPECT and not ASSERT, because ASSERT macros return without a value and this function returns
  // a string.
  EXPECT_TRUE(cv::imencode(ext, cv::imread(kSampleScene), bytes));
  return std::string(bytes.begin(), bytes.end());
}

// The photo is made by a function called inside the test, not when the cases are listed, because
// Scratch takes its directory name from the running test. The lambdas given for `make` must
// capture nothing, or they would not convert to a plain function pointer.
struct BadPhoto {
  const char* name;
  // Makes the photo in the scratch directory and returns its path.
  std::string (*make)(const Scratch&);
  const char* why;  // the reason the second line gives; null: a video
};

void PrintTo(const BadPhoto& b, std::ostream* os) { *os << b.name; }

class UnreadablePhoto : public testing::TestWithParam<BadPhoto> {};

// The line zoneview has always printed, word for word, then one that names
// the file and says why.
TEST_P(UnreadablePhoto, GivesTheMessageTheFileAndWhyAndStatusOne) {
  Scratch scratch;
  const std::string photo = GetParam().make(scratch);
  const auto o = run({kZoneview, "--no-window", photo});
  EXPECT_EQ(o.signal, 0);
  EXPECT_EQ(o.status, 1);
  // Nothing may be printed for a photo that cannot be read, unlike a failed save, where the lists
  // still appear.
  EXPECT_EQ(o.out, "");
  // The video message contains the photo's path, which is known only once the scratch directory
  // exists, so the case table cannot hold it and uses null instead.
  const std::string why = GetParam().why != nullptr
                              ? GetParam().why
                              : "it is a video, not a photo: give it as --video " + photo;
  // The whole error output is compared, final newline included, so a stray line from a decoding
  // library would fail the test.
  EXPECT_EQ(o.err, std::string(kUnreadable) + "\nzoneview: cannot read the photo '" + photo +
                       "': " + why + "\n");
}

constexpr const char* kNotDecodable =
    "it is not a picture that can be decoded (PNG, JPEG, BMP, TIFF, WebP, PNM, ...), or it is "
    "damaged";

// A short video of the scene, as a camera's recorder writes one.
std::string scene_video(const Scratch& s, const std::string& name) {
  const std::string path = s.path(name);
  // The writer expects frames of the size given here, so it has to match the sample scene. The
  // file is completed when `w` is destroyed on return, so callers get the path of a finished
  // video.
  cv::VideoWriter w(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10,
                    cv::Size(1280, 960));
  const cv::Mat scene = cv::imread(kSampleScene);
  for (int i = 0; i < 3; ++i) w.write(scene);
  return path;
}

INSTANTIATE_TEST_SUITE_P(
    Photos, UnreadablePhoto,
    testing::Values(
        BadPhoto{"missing", [](const Scratch& s) { return s.path("missing.png"); },
                 "No such file or directory"},
        BadPhoto{"directory", [](const Scratch& s) { return s.path(""); }, "it is a directory"},
        BadPhoto{"empty_file", [](const Scratch& s) { return s.write("empty.png", ""); },
                 "the file is empty"},
        BadPhoto{"truncated_png",
                 [](const Scratch& s) {
                   const auto png = encoded_scene(".png");
                   return s.write("cut.png", png.substr(0, png.size() / 2));
                 },
                 kNotDecodable},
        BadPhoto{"png_without_its_end",
                 [](const Scratch& s) {
                   const auto png = encoded_scene(".png");
                   // A PNG ends with its IEND chunk, which is 12 bytes: 4 of length, 4 of type, no
                   // data and 4 of checksum. Cutting them off leaves all the pixel data but no end
                   // mark.
                   return s.write("cut-end.png", png.substr(0, png.size() - 12));
                 },
                 kNotDecodable},
        BadPhoto{"truncated_jpeg",
                 [](const Scratch& s) {
                   const auto jpg = encoded_scene(".jpg");
                   // Multiplied before dividing, because 3 / 5 alone is 0 in integer arithmetic;
                   // 1000 bytes are cut to 600.
                   return s.write("cut.jpg", jpg.substr(0, jpg.size() * 3 / 5));
                 },
                 "the JPEG is cut short: it ends before its end-of-image marker"},
        BadPhoto{"jpeg_header_only",
                 [](const Scratch& s) {
                   return s.write("head.jpg", encoded_scene(".jpg").substr(0, 300));
                 },
                 "the JPEG is cut short: it ends before its end-of-image marker"},
        BadPhoto{"text_file",
                 [](const Scratch& s) {
                   return s.write("notes.png", "not a picture, just some words\n");
                 },
                 kNotDecodable},
        BadPhoto{"video",
                 [](const Scratch& s) { return scene_video(s, "clip.avi"); },
                 nullptr},
        BadPhoto{"video_named_as_a_photo",
                 [](const Scratch& s) {
                   // The same video bytes under a .png name must give the same answer, so the
                   // content has to decide and not the extension.
                   const std::string avi = scene_video(s, "clip.avi");
                   return s.write("clip.png", read_file(avi));
                 },
                 nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The check that rejects a cut JPEG must leave a whole one alone.
TEST(ReadablePhoto, WholeJpegOfTheSceneIsMarked) {
  Scratch scratch;
  const auto photo = scratch.write("scene.jpg", encoded_scene(".jpg"));
  const auto o = run({kZoneview, "--no-window", photo});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(lines(o.out), expected_lines(kZone));
}

// ---- Zone lines that cannot be drawn ---------------------------------------

struct LineFault {
  const char* name;
  std::vector<std::string> args;
  std::optional<std::string> camera;  // calibration file, when not the reference
  const char* zone_line;              // the line the error names
  std::size_t lines_before;           // list lines printed before the error
};

void PrintTo(const LineFault& f, std::ostream* os) { *os << f.name; }

class ZoneLineFault : public testing::TestWithParam<LineFault> {};

TEST_P(ZoneLineFault, NamesTheLineAndFails) {
  const LineFault& f = GetParam();
  std::vector<std::string> argv = {kZoneview, "--no-window", kSampleScene};
  argv.insert(argv.end(), f.args.begin(), f.args.end());
  std::map<std::string, std::optional<std::string>> env;
  // The variable is put in the map only when a case brings its own calibration; otherwise the map
  // passed to run stays empty.
  if (f.camera) env["GROUNDCAM_CALIBRATION"] = *f.camera;
  const auto o = run(argv, env);
  EXPECT_EQ(o.signal, 0);
  EXPECT_NE(o.status, 0);
  const auto err = lines(o.err);
  ASSERT_EQ(err.size(), 1u) << o.err;
  EXPECT_NE(err[0].find(f.zone_line), std::string::npos) << err[0];
  // Counts what was printed before the failure, which shows how many searches were reported.
  EXPECT_EQ(lines(o.out).size(), f.lines_before) << o.out;
}

// Each search prints two lists. A miss on the first line leaves 1 x 2 = 2 lines, and a miss on the
// last leaves 4 x 2 = 8, since the three good searches and the empty one are all printed.
INSTANTIATE_TEST_SUITE_P(
    Faults, ZoneLineFault,
    testing::Values(
        // The first line misses the frame: its empty lists, then the error.
        LineFault{"first_line_misses", {"--zone", "5000,0,1162,-480"}, std::nullopt,
                  "Xw = 5000", 2},
        LineFault{"last_line_misses", {"--zone", "922,0,1162,-99999"}, std::nullopt,
                  "Yw = -99999", 8}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The command line ------------------------------------------------------

struct BadArguments {
  const char* name;
  std::vector<std::string> args;
  const char* says = "";  // in the line, beside the usage
};

void PrintTo(const BadArguments& b, std::ostream* os) { *os << b.name; }

class UsageError : public testing::TestWithParam<BadArguments> {};

// Bad arguments must be refused before any work, so standard output stays empty and the status
// differs from the 1 of an unreadable photo.
TEST_P(UsageError, OneUsageLineAndStatusTwo) {
  std::vector<std::string> argv = {kZoneview};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  const auto o = run(argv);
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  const auto err = lines(o.err);
  ASSERT_EQ(err.size(), 1u) << o.err;
  EXPECT_NE(err[0].find("; see 'zoneview --help'"), std::string::npos) << err[0];
  EXPECT_NE(err[0].find(GetParam().says), std::string::npos) << err[0];
}

// Some cases are less plain than their names. "-0" and "0" differ as text but are equal as
// doubles, so that zone has no height. 1e999 is beyond the largest double, about 1.8e308. Giving
// --zone twice is refused even when both values agree.
INSTANTIATE_TEST_SUITE_P(
    Arguments, UsageError,
    testing::Values(
        BadArguments{"unknown_option", {"--frobnicate"}},
        BadArguments{"unknown_short_option", {"-x"}},
        BadArguments{"zone_without_value", {"--zone"}},
        BadArguments{"zone_of_three", {"--zone", "922,0,1162"}},
        BadArguments{"zone_of_five", {"--zone", "922,0,1162,-480,5"}},
        BadArguments{"zone_with_empty_value", {"--zone", "922,0,,-480"}},
        BadArguments{"zone_with_word", {"--zone", "922,zero,1162,-480"}},
        BadArguments{"zone_with_nan", {"--zone", "922,0,1162,nan"}},
        BadArguments{"zone_beyond_double", {"--zone", "922,0,1162,1e999"}},
        BadArguments{"zone_with_space", {"--zone", "922 ,0,1162,-480"}},
        BadArguments{"zone_twice", {"--zone=1,2,3,4", "--zone=1,2,3,4"}},
        BadArguments{"save_without_value", {"--save"}},
        BadArguments{"save_with_empty_name", {"--save="}},
        BadArguments{"flag_with_value", {"--no-window=yes"}},
        BadArguments{"two_photos", {"one.png", "two.png"}},
        BadArguments{"zone_of_equal_xw", {"--zone", "922,0,922,-480"}, "the zone has no area"},
        BadArguments{"zone_of_equal_yw", {"--zone=922,-0,1162,0"}, "the zone has no area"},
        BadArguments{"zone_of_one_point", {"--zone", "5,5,5,5"}, "the zone has no area"},
        BadArguments{"zone_and_zone_file", {"--zone", "1,2,3,4", "--zone-file", "z.txt"}},
        BadArguments{"query_of_one_number", {"--query", "640"}},
        BadArguments{"query_not_finite", {"--query", "640,inf"}},
        BadArguments{"extent_of_three", {"--top-view", "t.png", "--extent", "0,1,2"}},
        BadArguments{"extent_without_top_view", {"--extent", "0,1,0,1"}},
        BadArguments{"measure_without_window", {"--measure", "--no-window"}},
        BadArguments{"calibration_twice", {"--calibration=a", "--calibration=b"}},
        BadArguments{"video_without_value", {"--video"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Help, PrintsTheUsageAndSucceeds) {
  const auto o = run({kZoneview, "--help"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  // Must be an ASSERT, because the next check reads the first line.
  ASSERT_FALSE(lines(o.out).empty());
  EXPECT_EQ(lines(o.out)[0].rfind("usage: zoneview", 0), 0u) << o.out;
}

// ---- No display ------------------------------------------------------------

struct NoDisplay {
  const char* name;
  std::optional<std::string> display;
  // Defaults to no value, so cases that vary only the display can leave it out.
  std::optional<std::string> platform = std::nullopt;  // QT_QPA_PLATFORM
};

void PrintTo(const NoDisplay& n, std::ostream* os) { *os << n.name; }

class WithoutDisplay : public testing::TestWithParam<NoDisplay> {};

// Runs without --no-window, so zoneview has to try for a window. The Wayland name points at no
// socket, which keeps the desktop session of whoever runs the tests from being used.
TEST_P(WithoutDisplay, ListsThenAHintAndNoAbort) {
  // A window nobody can close would wait for ever: the limit ends the test.
  const auto o = run({kZoneview, kSampleScene},
                     {{"DISPLAY", GetParam().display},
                      {"WAYLAND_DISPLAY", "zoneview-test-no-such-socket"},
                      {"QT_QPA_PLATFORM", GetParam().platform}},
                     std::chrono::seconds(60));
  // Checked first and fatally, since the status and output of a run that was cut off would say
  // nothing useful.
  ASSERT_FALSE(o.timed_out) << "the window was shown where nobody can close it";
  // Qt aborts the process when no platform plugin can start, which would show up here as a signal
  // instead of an exit status.
  EXPECT_EQ(o.signal, 0) << "ended by a signal";
  EXPECT_EQ(o.status, 5);
  EXPECT_EQ(lines(o.out), expected_lines(kZone));
  const auto err = lines(o.err);
  ASSERT_EQ(err.size(), 1u) << o.err;
  EXPECT_NE(err[0].find("--no-window"), std::string::npos) << err[0];
}

// Qt tries the names in "wayland;xcb" in turn, so that case needs both to fail. The offscreen and
// minimal platforms do start without a display but show nothing to a user, so they are where an
// endless wait is most likely.
INSTANTIATE_TEST_SUITE_P(
    Environments, WithoutDisplay,
    testing::Values(NoDisplay{"unset", std::nullopt},
                    NoDisplay{"empty", std::string()},
                    // No X server answers on a display this high.
                    NoDisplay{"unreachable", std::string(":54321")},
                    // A chosen platform that cannot start, or has no screen.
                    NoDisplay{"wayland", std::nullopt, std::string("wayland")},
                    NoDisplay{"unknown_platform", std::nullopt, std::string("no-such-platform")},
                    NoDisplay{"wayland_then_unreachable_x", std::string(":54321"),
                              std::string("wayland;xcb")},
                    NoDisplay{"offscreen", std::string(":54321"), std::string("offscreen")},
                    NoDisplay{"minimal", std::nullopt, std::string("minimal")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
