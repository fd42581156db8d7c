// Every program on the support layer, as a user runs it: the same option
// rules and number syntax (one table of rows over all the programs), a
// usage error in the one wording, and start-up paid only when used (no
// image library loaded by a run that reads and writes no picture; a
// missing module named, status 70).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

namespace {

namespace fs = std::filesystem;
using testing_support::run;

// Runs the built programs as child processes and judges them from outside, by exit status,
// standard output and standard error. Their paths come in as build macros, and an empty one for
// groundcam-calibrate or zoneview leaves out that program's cases. The Programs fixture gives each
// test its own folder, and expand turns $NAME markers into paths there or in the source tree's
// data folder. One test takes a table of command lines through path_of and expand, and another
// reads --help. The last two watch loading: one reads the dynamic loader's trace, the other runs a
// copied program beside an incomplete module folder.
const std::string kCalibrate = CALIBRATE;    // empty when not built
const std::string kIntrinsics = INTRINSICS;
const std::string kZoneview = ZONEVIEW;      // empty when not built
const std::string kTrack = TRACK;
const std::string kSource = SOURCE_DIR;

// zoneview reads its command line on the layer: its rows run. (false skips
// them, for a zoneview that does not.)
constexpr bool kZoneviewRows = true;

class Programs : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run at the same time out of each other's
    // folders.
    dir_ = fs::temp_directory_path() /
           ("programs-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come round again, so a folder left by a run that was killed is cleared
    // first; remove_all on a path that does not exist is no error.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // A points file whose name starts with '-': only "--" lets it through.
    fs::copy_file(kSource + "/data/sample-points.csv", dir_ / "-points.csv");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // $NAME in an argument: the test's folder, or a bundled file.
  std::string expand(std::string a) const {
    // No name here is the start of another, so the order of replacement does not matter. Keep it
    // so when adding one: the map is walked in sorted order, and a $TM would be replaced inside
    // $TMP. The map is built anew on each call because $TMP depends on the running test.
    const std::map<std::string, std::string> names{
        {"$TMP", dir_.string()},
        {"$POINTS", kSource + "/data/sample-points.csv"},
        {"$REF", kSource + "/data/reference-camera.cfg"},
        {"$YML", kSource + "/data/sample-intrinsics.yml"},
        {"$SCENE", kSource + "/data/sample-scene.png"},
        {"$DET", kSource + "/data/sample-detections.csv"},
    };
    for (const auto& [name, value] : names) {
      // The search covers names inside an argument too: '--intrinsics=$REF' keeps its option part
      // and gets the path after the '='. An argument with no name in it comes back unchanged.
      for (std::size_t at = a.find(name); at != std::string::npos; at = a.find(name, at)) {
        a.replace(at, name.size(), value);
        // Steps past the text just put in, so a path that happened to contain the same name could
        // not make the loop run for ever.
        at += value.size();
      }
    }
    return a;
  }
  // Filled in by SetUp, so expand gives a real $TMP path only from within a running test. That is
  // why the tables below hold the bare names.
  fs::path dir_;
};

// Maps a program's name as its messages show it to the path of the built file. The empty string
// tells the caller to leave the program out. A name not listed here gives the empty string too, so
// a new program needs its line here before its rows run.
std::string path_of(const std::string& program) {
  if (program == "groundcam-calibrate") return kCalibrate;
  if (program == "groundcam-intrinsics") return kIntrinsics;
  if (program == "zoneview") return kZoneviewRows ? kZoneview : "";
  if (program == "groundcam-track") return kTrack;
  return "";
}

// One command line and what it must give. The program name serves twice: path_of finds the
// executable by it, and the expected failure line starts and ends with it. Arguments and message
// are stored unexpanded, since the table is built before any test has a folder.
struct Row {
  const char* program;
  std::vector<std::string> args;
  int status;
  const char* message;  // on standard output for status 0, in the failure line else
};

// The same rules in every program: a value after '=' or a blank, a '+'
// sign, "--" ending the options; hexadecimal, inf, nan and values beyond
// the double range refused in the one wording; an option given twice, an
// unknown option, a missing value and a flag given a value refused.
const Row kRows[] = {
    // groundcam-calibrate
    {"groundcam-calibrate", {"$POINTS", "--intrinsics", "$REF", "--robust=2"}, 0, "RMS reprojection error"},
    {"groundcam-calibrate", {"$POINTS", "--intrinsics=$REF", "--robust", "+2"}, 0, "RMS reprojection error"},
    {"groundcam-calibrate", {"--intrinsics", "$REF", "--", "$TMP/-points.csv"}, 0, "control points from $TMP/-points.csv"},
    {"groundcam-calibrate", {"$POINTS", "--intrinsics", "$REF", "--robust", "0x10"}, 2, "--robust: '0x10' is not a number"},
    {"groundcam-calibrate", {"$POINTS", "--intrinsics", "$REF", "--robust", "inf"}, 2, "--robust: 'inf' is not a number"},
    {"groundcam-calibrate", {"$POINTS", "--intrinsics", "$REF", "--robust", "nan"}, 2, "--robust: 'nan' is not a number"},
    {"groundcam-calibrate", {"$POINTS", "--intrinsics", "$REF", "--robust=1e999"}, 2, "--robust: '1e999' is not a number"},
    {"groundcam-calibrate", {"$POINTS", "--intrinsics", "$REF", "--position", "1,0x2"}, 2, "--position: '0x2' is not a number"},
    {"groundcam-calibrate", {"$POINTS", "--intrinsics", "$REF", "--robust", "2", "--robust", "3"}, 2, "--robust given twice"},
    {"groundcam-calibrate", {"$POINTS", "--intrinsics", "$REF", "--fit-focal", "--fit-focal"}, 2, "--fit-focal given twice"},
    {"groundcam-calibrate", {"$POINTS", "--intrinsics", "$REF", "--bogus"}, 2, "unknown option '--bogus'"},
    {"groundcam-calibrate", {"$POINTS", "--intrinsics", "$REF", "--robust"}, 2, "--robust needs a value"},
    {"groundcam-calibrate", {"$POINTS", "--intrinsics", "$REF", "--fit-focal=yes"}, 2, "--fit-focal takes no value"},
    {"groundcam-calibrate", {"$POINTS", "--opencv-intrinsics", "$YML", "--camera", "1", "--camera=2"}, 2, "--camera given twice"},
    // groundcam-intrinsics
    {"groundcam-intrinsics", {"--height=4.5", "--depression", "28", "--bearing", "-20", "$YML", "$TMP/a.cfg"}, 0, "wrote '$TMP/a.cfg'"},
    {"groundcam-intrinsics", {"--height", "+4.5", "--depression=28", "--bearing", "-20", "$YML", "$TMP/b.cfg"}, 0, "wrote '$TMP/b.cfg'"},
    {"groundcam-intrinsics", {"--height", "4.5", "--depression", "28", "--bearing", "-20", "--", "$YML", "$TMP/-a.cfg"}, 0, "wrote '$TMP/-a.cfg'"},
    {"groundcam-intrinsics", {"--height", "0x10", "--depression", "28", "--bearing", "-20", "$YML", "$TMP/a.cfg"}, 2, "--height: '0x10' is not a number"},
    {"groundcam-intrinsics", {"--height", "4.5", "--depression", "inf", "--bearing", "-20", "$YML", "$TMP/a.cfg"}, 2, "--depression: 'inf' is not a number"},
    {"groundcam-intrinsics", {"--height", "4.5", "--depression", "28", "--bearing", "nan", "$YML", "$TMP/a.cfg"}, 2, "--bearing: 'nan' is not a number"},
    {"groundcam-intrinsics", {"--height", "4.5", "--depression", "28", "--bearing", "-20", "--x0=1e999", "$YML", "$TMP/a.cfg"}, 2, "--x0: '1e999' is not a number"},
    {"groundcam-intrinsics", {"--height", "4.5", "--height", "5", "--depression", "28", "--bearing", "-20", "$YML", "$TMP/a.cfg"}, 2, "--height given twice"},
    {"groundcam-intrinsics", {"--height", "4.5", "--depression", "28", "--bearing", "-20", "--force", "--force", "$YML", "$TMP/a.cfg"}, 2, "--force given twice"},
    {"groundcam-intrinsics", {"--height", "4.5", "--depression", "28", "--bearing", "-20", "--bogus", "$YML", "$TMP/a.cfg"}, 2, "unknown option '--bogus'"},
    {"groundcam-intrinsics", {"--depression", "28", "--bearing", "-20", "$YML", "$TMP/a.cfg", "--height"}, 2, "--height needs a value"},
    {"groundcam-intrinsics", {"--height", "4.5", "--depression", "28", "--bearing", "-20", "--force=1", "$YML", "$TMP/a.cfg"}, 2, "--force takes no value"},
    {"groundcam-intrinsics", {"--height", "4.5", "--depression", "28", "--bearing", "-20", "--model=standard", "--model", "fisheye", "$YML", "$TMP/a.cfg"}, 2, "--model given twice"},
    {"groundcam-intrinsics", {"--height", "4.5", "--depression", "28", "--bearing", "-20", "--model", "Standard", "$YML", "$TMP/a.cfg"}, 2, "--model 'Standard' is not one of standard, rational or fisheye"},
    {"groundcam-intrinsics", {"--height", "4.5", "--depression", "28", "--bearing", "-20", "--model=standard", "$YML", "$TMP/m.cfg"}, 0, "wrote '$TMP/m.cfg'"},
    // zoneview
    {"zoneview", {"--calibration", "$REF", "--no-window", "--query=640,300"}, 0, "query x=640 y=300 Xw="},
    {"zoneview", {"--calibration", "$REF", "--no-window", "--query", "+640,+300"}, 0, "query x=640 y=300 Xw="},
    {"zoneview", {"--calibration", "$REF", "--no-window", "--query", "640,300", "--", "$SCENE"}, 0, "query x=640 y=300 Xw="},
    {"zoneview", {"--calibration", "$REF", "--no-window", "--query", "0x10,300"}, 2, "--query: '0x10' is not a number"},
    {"zoneview", {"--calibration", "$REF", "--no-window", "--top-view", "$TMP/t.png", "--resolution", "inf"}, 2, "--resolution: 'inf' is not a number"},
    {"zoneview", {"--calibration", "$REF", "--no-window", "--query", "nan,300"}, 2, "--query: 'nan' is not a number"},
    {"zoneview", {"--calibration", "$REF", "--no-window", "--query=1e999,300"}, 2, "--query: '1e999' is not a number"},
    {"zoneview", {"--calibration", "$REF", "--calibration", "$REF", "--no-window"}, 2, "--calibration given twice"},
    {"zoneview", {"--calibration", "$REF", "--no-window", "--no-window"}, 2, "--no-window given twice"},
    {"zoneview", {"--calibration", "$REF", "--no-window", "--bogus"}, 2, "unknown option '--bogus'"},
    {"zoneview", {"--calibration", "$REF", "--no-window", "--zone-file"}, 2, "--zone-file needs a value"},
    {"zoneview", {"--calibration", "$REF", "--no-window=yes"}, 2, "--no-window takes no value"},
    // groundcam-track
    {"groundcam-track", {"$DET", "--calibration", "$REF", "--fps=25"}, 0, "frame,id,bb_left"},
    {"groundcam-track", {"--calibration=$REF", "--fps", "+25", "--", "$DET"}, 0, "frame,id,bb_left"},
    {"groundcam-track", {"$DET", "--calibration", "$REF", "--fps", "0x10"}, 2, "--fps: '0x10' is not a number"},
    {"groundcam-track", {"$DET", "--calibration", "$REF", "--fps", "inf"}, 2, "--fps: 'inf' is not a number"},
    {"groundcam-track", {"$DET", "--calibration", "$REF", "--fps=1e999"}, 2, "--fps: '1e999' is not a number"},
    {"groundcam-track", {"$DET", "--fps", "25", "--fps", "30"}, 2, "--fps given twice"},
    {"groundcam-track", {"$DET", "--smooth", "--smooth"}, 2, "--smooth given twice"},
    {"groundcam-track", {"$DET", "--bogus"}, 2, "unknown option '--bogus'"},
    {"groundcam-track", {"$DET", "--fps"}, 2, "--fps needs a value"},
    {"groundcam-track", {"$DET", "--smooth=yes"}, 2, "--smooth takes no value"},
};

// Each row is one separate run. Rows with status 0 need their message somewhere on standard
// output; the others must match the shape of the failure line as well as its message.
TEST_F(Programs, SameOptionRulesAndNumbersEverywhere) {
  for (const Row& row : kRows) {
    const std::string program = path_of(row.program);
    std::vector<std::string> argv{program};
    // The trace shows the arguments as the table has them, with $REF and not the long path, so a
    // failure can be searched for in the table.
    std::string shown = row.program;
    for (const std::string& a : row.args) {
      argv.push_back(expand(a));
      shown += " " + a;
    }
    SCOPED_TRACE(shown);
    // Said aloud rather than passed over, so that the log shows which rows did not run.
    if (program.empty()) {
      std::cout << "[ SKIPPED  ] " << shown << ": " << row.program << " is not built\n";
      continue;
    }
    const auto r = run(argv, {{"DISPLAY", std::nullopt}}, std::chrono::seconds(60));
    // ASSERT leaves the whole test, so a run that hangs costs one time limit and not one for each
    // row after it. The EXPECT checks below let the remaining rows run.
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, row.status) << r.err;
    // Messages can hold names as well: "wrote '$TMP/a.cfg'" has to be compared with the real path
    // the program was given.
    const std::string message = expand(row.message);
    if (row.status == 0) {
      // Standard error is not checked for a run that succeeds; it is only shown when the check
      // fails.
      EXPECT_NE(r.out.find(message), std::string::npos) << r.out << r.err;
      continue;
    }
    // One line: "PROGRAM: what is wrong; see 'PROGRAM --help'".
    const std::string lead = std::string(row.program) + ": ";
    const std::string tail = "; see '" + std::string(row.program) + " --help'\n";
    // rfind with position 0 can match at the very start or not at all, which makes it a test for a
    // prefix.
    EXPECT_EQ(r.err.rfind(lead, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    // Guards the subtraction in the next check: with a shorter text the unsigned difference would
    // wrap to a huge position and substr would throw std::out_of_range. It also rules out empty
    // output for the newline check, where size() - 1 would wrap to npos and equal a find that
    // found nothing.
    ASSERT_GE(r.err.size(), tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
    // The first newline must be the last character. "groundcam-track: --fps needs a value; see
    // 'groundcam-track --help'\n" has 67 characters, so its newline has to be found at 66; a
    // second line would put the first newline earlier.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "more than one line: " << r.err;
    // A refused command line must leave standard output empty, so that a reader of a pipe gets no
    // partial result.
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

// --help in every program: the one exit-status table, status 0.
TEST_F(Programs, HelpShowsTheSharedExitStatuses) {
  for (const char* name : {"groundcam-calibrate", "groundcam-intrinsics", "zoneview"}) {
    SCOPED_TRACE(name);
    const std::string program = path_of(name);
    if (program.empty()) continue;
    const auto r = run({program, "--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Spacing and line ends count. The first piece spans two lines, so the heading must be
    // directly followed by status 0; the pieces for 70 and 78 stop before the line's end and leave
    // the rest of the wording free.
    for (const char* line : {"Exit status:\n  0   done\n", "  2   the command line cannot be understood\n",
                             "  4   an output file cannot be written\n",
                             "  70  the installation is broken",
                             "  78  the camera (calibration or intrinsics file)"}) {
      EXPECT_NE(r.out.find(line), std::string::npos) << line;
    }
  }
}

// The shared libraries a run loads, as the dynamic loader reports them.
std::string loaded(const std::vector<std::string>& argv) {
  // LD_DEBUG=files makes the loader write each file it handles to standard error, including those
  // opened later with dlopen. The program's own messages are mixed into the same text. The exit
  // status is not looked at, so a usage error can be traced like any other run.
  const auto r = run(argv, {{"LD_DEBUG", "files"}, {"DISPLAY", std::nullopt}},
                     std::chrono::seconds(60));
  return r.err;
}

// A run pays for what it uses: the fit's libraries (the fit and Ceres's
// solvers) only when it fits, OpenCV's core only for an OpenCV file, its image libraries only for
// a picture, PROJ (and its network and database chain) only for a run on the map.
TEST_F(Programs, StartUpLoadsOnlyWhatTheRunUses) {
  const std::string out = (dir_ / "out.cfg").string();
  // loads must appear in the trace and spares must not. Both are matched as parts of the text, so
  // "libproj" fits whatever suffix or version follows. Unlike a Row, argv is complete, with the
  // program's path first and the names already expanded.
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    std::vector<const char*> loads;
    std::vector<const char*> spares;
  };
  // The first two cases have nothing under loads: they only check what stays out. For an OpenCV
  // file, libgroundcam_lensfiles is expected and OpenCV's own libraries are not.
  std::vector<Case> cases{
      {"intrinsics --help", {kIntrinsics, "--help"}, {}, {"libopencv_core"}},
      {"intrinsics usage error", {kIntrinsics, "--bogus"}, {}, {"libopencv_core"}},
      {"intrinsics of an OpenCV file",
       {kIntrinsics, "--height", "4.5", "--depression", "28", "--bearing", "-20",
        expand("$YML"), out},
       {"libgroundcam_lensfiles"},
       {"libopencv_core", "libopencv_imgcodecs", "libopencv_imgproc", "libopencv_highgui"}},
  };
  // With an empty path there would be nothing to run, so these cases are added only when the
  // program was built.
  if (!kCalibrate.empty()) {
    cases.push_back({"calibrate --help", {kCalibrate, "--help"}, {}, {"libgroundcam_fit", "libopencv_core"}});
    cases.push_back({"calibrate usage error", {kCalibrate, "--bogus"}, {}, {"libgroundcam_fit", "libopencv_core"}});
    cases.push_back({"calibrate without a picture",
                     {kCalibrate, expand("$POINTS"), "--intrinsics", expand("$REF"), "-o", out},
                     {"libgroundcam_fit"},
                     {"libopencv_core", "libopencv_imgcodecs", "libopencv_imgproc",
                      "groundcam-calibrate-map", "libgroundcam_geo", "libproj"}});
    cases.push_back({"calibrate on OpenCV's intrinsics",
                     {kCalibrate, expand("$POINTS"), "--opencv-intrinsics", expand("$YML")},
                     {"libgroundcam_fit", "libgroundcam_lensfiles"},
                     {"libopencv_core", "libopencv_imgcodecs", "libopencv_imgproc", "libproj"}});
    // Only the map module is ruled out here, not libproj: the case makes no claim about what the
    // image libraries bring with them.
    cases.push_back({"calibrate with a check picture",
                     {kCalibrate, expand("$POINTS"), "--intrinsics", expand("$REF"), "--photo",
                      expand("$SCENE"), "--save", (dir_ / "check.png").string()},
                     {"libgroundcam_fit", "libopencv_imgcodecs", "libopencv_imgproc"},
                     {"groundcam-calibrate-map"}});
    // No option asks for the map here: the input files alone must bring in the map module and
    // PROJ. The next case is the reverse, with the ordinary points file and --site-origin as the
    // reason.
    cases.push_back({"calibrate on lat,lon points",
                     {kCalibrate, kSource + "/data/sample-points-latlon.csv", "--intrinsics",
                      kSource + "/data/sample-site.cfg"},
                     {"libgroundcam_fit", "groundcam-calibrate-map", "libproj"},
                     {"libopencv_core"}});
    cases.push_back({"calibrate with a site origin",
                     {kCalibrate, expand("$POINTS"), "--intrinsics", expand("$REF"),
                      "--site-origin", "47.3769,8.5417", "-o", out},
                     {"groundcam-calibrate-map", "libproj"},
                     {"libopencv_core"}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string libs = loaded(c.argv);
    for (const char* lib : c.loads) EXPECT_NE(libs.find(lib), std::string::npos) << lib;
    for (const char* lib : c.spares) EXPECT_EQ(libs.find(lib), std::string::npos) << lib;
  }
}

// A program whose module is not where it looks (an installation with a
// part missing): one line naming the file, status 70, nothing written.
TEST_F(Programs, AMissingModuleIsNamed) {
  // Lays out a small installation, a bin folder and a module folder under the same root, which the
  // copied program is expected to search instead of the build's.
  const fs::path bin = dir_ / "bin";
  const fs::path modules = dir_ / MODULE_FOLDER;
  fs::create_directories(bin);
  fs::create_directories(modules);
  // No case may create this file, and it is not removed between cases, so one that did would make
  // the later ones fail as well.
  const std::string out = (dir_ / "out.cfg").string();
  // present sets how far a run gets before it meets the missing module. The program stands apart
  // from its arguments because the path that is run is that of the copy.
  struct Case {
    const char* what;
    std::string program;
    std::vector<const char*> present;  // modules linked into the folder
    std::vector<std::string> args;
    const char* missing;
  };
  std::vector<Case> cases{
      {"track without its map module", kTrack, {},
       {expand("$DET"), "--calibration", kSource + "/data/sample-site.cfg", "--fps", "25",
        "--geojson", out},
       "groundcam-track-map.so"},
  };
  if (!kCalibrate.empty()) {
    cases.push_back({"calibrate without its run module", kCalibrate, {},
                     {expand("$POINTS"), "--intrinsics", expand("$REF"), "-o", out},
                     "groundcam-calibrate-run.so"});
    // The run module is asked for first, so it has to be present for the run to reach the check
    // module. As the output file must not exist afterwards either, the check module has to be
    // loaded before the result is written.
    cases.push_back({"calibrate without its check module", kCalibrate,
                     {"groundcam-calibrate-run.so"},
                     {expand("$POINTS"), "--intrinsics", expand("$REF"), "-o", out, "--photo",
                      expand("$SCENE"), "--save", (dir_ / "check.png").string()},
                     "groundcam-calibrate-check.so"});
    cases.push_back({"calibrate with a site origin without its map module", kCalibrate,
                     {"groundcam-calibrate-run.so"},
                     {expand("$POINTS"), "--intrinsics", expand("$REF"), "-o", out,
                      "--site-origin", "47.3769,8.5417"},
                     "groundcam-calibrate-map.so"});
    // Reaches the same missing module as the case before, but through the points file and without
    // --site-origin.
    cases.push_back({"calibrate on lat,lon points without its map module", kCalibrate,
                     {"groundcam-calibrate-run.so"},
                     {kSource + "/data/sample-points-latlon.csv", "--intrinsics",
                      kSource + "/data/sample-site.cfg", "-o", out},
                     "groundcam-calibrate-map.so"});
  }
  // Found from groundcam-intrinsics, yet it supplies groundcam-calibrate's modules, so the
  // programs and modules must share one build layout: the module folder is reached from the folder
  // above the executable's.
  const fs::path built_modules = fs::path(kIntrinsics).parent_path() / ".." / MODULE_FOLDER;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the links of the case before, not the modules they point to. Without this a module
    // could be present that the case wants missing, and create_symlink would throw on a name
    // already there, as groundcam-calibrate-run.so is linked by three cases in a row.
    for (const auto& e : fs::directory_iterator(modules)) fs::remove(e.path());
    // canonical gives an absolute target; a relative one would be looked up from the link's own
    // folder. It throws if the built module does not exist, which fails the test.
    for (const char* m : c.present) fs::create_symlink(fs::canonical(built_modules / m), modules / m);
    const fs::path copy = bin / fs::path(c.program).filename();
    // A copy and not a link, since a link can be resolved back to the build's folder, where the
    // modules are in place. Overwriting is needed because several cases copy the same program to
    // the same name.
    fs::copy_file(c.program, copy, fs::copy_options::overwrite_existing);
    std::vector<std::string> argv{copy.string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = run(argv);
    EXPECT_EQ(r.status, 70) << r.err;
    const std::string name = fs::path(c.program).filename();
    // The line must start with the program's name and the full path of the missing module.
    // lexically_normal tidies the path as text, without asking the disk, so it works for a file
    // that is not there. The reason that follows the path is left unchecked.
    EXPECT_EQ(r.err.rfind(name + ": cannot load '" +
                              (modules / c.missing).lexically_normal().string() + "': ",
                          0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find("; reinstall the program\n"), std::string::npos) << r.err;
    // The failure has to come before any output: not even an empty or partial file may be left.
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
