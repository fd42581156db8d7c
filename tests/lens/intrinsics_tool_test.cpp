// groundcam-intrinsics as a user runs it: OpenCV calibration output in,
// a calibration file out that Camera::from_file reads with the same
// intrinsics; bad files refused with messages naming the problem, and the
// calibration file then left as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <opencv2/core.hpp>

#include "groundcam/camera.h"
#include "process.h"

namespace {

using groundcam::Camera;
using groundcam::Intrinsics;
using testing_support::run;

const std::string kTool = INTRINSICS_TOOL;
const std::string kSample = SAMPLE_INTRINSICS;

// Makes the folder on the first call; later calls find it there, which create_directories accepts.
// The trailing slash lets callers append a bare file name. The folder outlives a run, so a test
// that needs an output file to be absent removes it first.
std::string dir() {
  const std::string d = testing::TempDir() + "intrinsics_tool/";
  std::filesystem::create_directories(d);
  return d;
}

// The name may contain a subfolder, as in "force-link/named.cfg", but that subfolder must already
// exist: dir() makes just the base folder and an ofstream makes none. The stream is a temporary,
// closed at the end of its statement, so the text is on disk before the path is handed to the
// tool.
std::string write(const std::string& name, const std::string& text) {
  const std::string path = dir() + name;
  std::ofstream(path) << text;
  return path;
}

// A file that is absent or empty gives an empty string, so comparing the result with a non-empty
// text also fails when the file has gone.
std::string read(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the tool with one fixed pose: height 4.5, depression 28 and bearing -20.
// expect_sample_camera and the --force test compare against these numbers, so a change here must
// be made there too. Extra options go before the two file names. Without --force among them, an
// existing output file ends the run with status 4.
testing_support::Outcome convert(const std::string& input, const std::string& output,
                                 std::vector<std::string> extra = {}) {
  std::vector<std::string> argv{kTool, "--height", "4.5", "--depression", "28", "--bearing", "-20"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(input);
  argv.push_back(output);
  return run(argv);
}

// What the sample says, read with OpenCV itself.
struct Sample {
  cv::Mat K, D;
  int width, height;
};

// A matrix whose key is absent leaves its cv::Mat empty. The caller checks K for that before
// expect_sample_camera indexes into it.
Sample sample() {
  cv::FileStorage fs(kSample, cv::FileStorage::READ);
  Sample s;
  fs["camera_matrix"] >> s.K;
  fs["distortion_coefficients"] >> s.D;
  fs["image_width"] >> s.width;
  fs["image_height"] >> s.height;
  return s;
}

// Compares with exact equality, so the calibration text must carry enough digits to read back as
// the same doubles. The expected intrinsics go through from_pixels, the same conversion a user of
// the library would call, and the matrix is read as fx at (0, 0), fy at (1, 1), cx at (0, 2) and
// cy at (1, 2).
void expect_sample_camera(const std::string& calibration, const Sample& s) {
  const Camera cam = Camera::from_file(calibration);
  const Intrinsics want = Intrinsics::from_pixels(s.K.at<double>(0, 0), s.K.at<double>(1, 1),
                                                  s.K.at<double>(0, 2), s.K.at<double>(1, 2),
                                                  s.width, s.height);
  const Intrinsics& in = cam.intrinsics();
  EXPECT_EQ(in.u0, want.u0);
  EXPECT_EQ(in.v0, want.v0);
  EXPECT_EQ(in.f, want.f);
  EXPECT_EQ(in.dx, want.dx);
  EXPECT_EQ(in.dy, want.dy);
  EXPECT_EQ(in.width, s.width);
  EXPECT_EQ(in.height, s.height);
  EXPECT_EQ(in.roll, 0);
  // OpenCV orders the coefficients k1, k2, p1, p2, k3, so k3 is the element with index 4, after
  // the tangential pair. The single index works for a row and for a column alike.
  EXPECT_EQ(in.k1, s.D.at<double>(0));
  EXPECT_EQ(in.k2, s.D.at<double>(1));
  EXPECT_EQ(in.p1, s.D.at<double>(2));
  EXPECT_EQ(in.p2, s.D.at<double>(3));
  EXPECT_EQ(in.k3, s.D.at<double>(4));
  EXPECT_EQ(cam.pose().height, 4.5);
  // The pose holds radians: -20 degrees is about -0.349. The brackets matter to the exact
  // comparison, because -20 * pi / 180 evaluated from left to right may round to a neighbouring
  // double.
  EXPECT_EQ(cam.pose().bearing, -20 * (std::numbers::pi / 180));
}

// The bundled sample, and the same calibration saved as XML.
TEST(IntrinsicsTool, SampleLoadsAsYamlAndXml) {
  const Sample s = sample();
  ASSERT_FALSE(s.K.empty());
  const std::string yml_out = dir() + "from-yml.cfg";
  // convert passes no --force here, so a file left by an earlier run would make the tool stop with
  // status 4.
  std::filesystem::remove(yml_out);
  const auto r = convert(kSample, yml_out);
  ASSERT_EQ(r.status, 0) << r.err;
  expect_sample_camera(yml_out, s);

  const std::string xml = dir() + "sample.xml";
  {
    // The .xml extension makes OpenCV write XML. The braces end the storage's life before the tool
    // runs: its destructor completes the document and closes the file.
    cv::FileStorage fs(xml, cv::FileStorage::WRITE);
    fs << "image_width" << s.width << "image_height" << s.height;
    fs << "camera_matrix" << s.K << "distortion_coefficients" << s.D.t();  // a row
  }
  const std::string xml_out = dir() + "from-xml.cfg";
  std::filesystem::remove(xml_out);
  const auto x = convert(xml, xml_out);
  ASSERT_EQ(x.status, 0) << x.err;
  expect_sample_camera(xml_out, s);
}

// A YAML file in the sample's layout with the given matrices.
std::string yaml(const std::string& camera_matrix, const std::string& distortion,
                 const std::string& size = "image_width: 1280\nimage_height: 960\n") {
  // Passing an empty string for a matrix leaves out its key altogether, and a shorter size text
  // leaves out a dimension; the missing_* cases below are built that way.
  return "%YAML:1.0\n---\n" + size + camera_matrix + distortion;
}

// The row and column counts are written as given and never checked against the data. That lets a
// case declare 3 x 3 and supply six numbers, which the tool has to notice.
std::string matrix(const char* key, int rows, int cols, const std::string& data) {
  return std::string(key) + ": !!opencv-matrix\n   rows: " + std::to_string(rows) +
         "\n   cols: " + std::to_string(cols) + "\n   dt: d\n   data: [ " + data + " ]\n";
}

// fx = 800 and fy = 810 differ on purpose of the checks: a mix-up of the two focal lengths changes
// the expected pixel pitch.
const std::string kK = matrix("camera_matrix", 3, 3, "800., 0., 640., 0., 810., 480., 0., 0., 1.");
const std::string kD5 = matrix("distortion_coefficients", 5, 1, "-0.2, 0.05, 0.001, -0.002, -0.01");

// The shorter and longer forms OpenCV writes with the five-term lens.
TEST(IntrinsicsTool, FourAndZeroPaddedCoefficientsLoad) {
  struct Case {
    const char* name;
    std::string distortion;
    // The k3 expected after loading: 0 when the file stops at four coefficients, otherwise the
    // fifth value.
    double k3;
  };
  // In the eight-value case the last three, k4 to k6, are all zero. The rational denominator is
  // then 1, and the first five values keep their meaning from the five-term lens.
  for (const Case& c :
       {Case{"four", matrix("distortion_coefficients", 1, 4, "-0.2, 0.05, 0.001, -0.002"), 0},
        Case{"eight_zero_rational",
             matrix("distortion_coefficients", 8, 1,
                    "-0.2, 0.05, 0.001, -0.002, -0.01, 0., 0., 0."),
             -0.01}}) {
    SCOPED_TRACE(c.name);
    const std::string out = dir() + c.name + ".cfg";
    std::filesystem::remove(out);
    const auto r = convert(write(std::string(c.name) + ".yml", yaml(kK, c.distortion)), out);
    ASSERT_EQ(r.status, 0) << r.err;
    const Intrinsics in = Camera::from_file(out).intrinsics();
    EXPECT_EQ(in.k1, -0.2);
    EXPECT_EQ(in.p2, -0.002);
    EXPECT_EQ(in.k3, c.k3);
    // The principal row is turned over, from cy counted from the top to the image height minus cy:
    // 960 - 480 = 480.
    EXPECT_EQ(in.v0, 960 - 480.);
    // The vertical pitch is fx / fy = 800 / 810, about 0.988, which keeps both focal lengths while
    // the file stores a single f.
    EXPECT_EQ(in.dy, 800 / 810.);
  }
}

// OpenCV's rational model (eight values) is the rational lens, and a ROS
// file's distortion_model names its lens: a fisheye is never read as the
// standard model.
TEST(IntrinsicsTool, TheFileNamesItsLensModel) {
  const std::string rational = dir() + "rational.cfg";
  std::filesystem::remove(rational);
  // The sixth value, 0.3, is k4 in OpenCV's order k1, k2, p1, p2, k3, k4, k5, k6. Being non-zero
  // it makes the denominator matter, so here the lens must load as rational.
  const auto r = convert(write("rational.yml",
                               yaml(kK, matrix("distortion_coefficients", 8, 1,
                                               "-0.2, 0.05, 0.001, -0.002, -0.01, 0.3, 0., 0."))),
                         rational);
  ASSERT_EQ(r.status, 0) << r.err;
  const Intrinsics in = Camera::from_file(rational).intrinsics();
  EXPECT_EQ(in.model, groundcam::LensModel::rational);
  EXPECT_EQ(in.k4, 0.3);

  const std::string fisheye = dir() + "fisheye.cfg";
  std::filesystem::remove(fisheye);
  // Written out by hand because the ROS layout has neither the OpenCV header nor the matrix tags
  // that yaml() and matrix() add. Four coefficients would also fit the standard model, so the word
  // equidistant is what has to decide the lens.
  const auto f = convert(write("ros-fisheye.yaml",
                               "image_width: 1280\nimage_height: 960\ncamera_name: cam\n"
                               "camera_matrix:\n  rows: 3\n  cols: 3\n"
                               "  data: [800, 0, 640, 0, 810, 480, 0, 0, 1]\n"
                               "distortion_model: equidistant\n"
                               "distortion_coefficients:\n  rows: 1\n  cols: 4\n"
                               "  data: [0.05, -0.01, 0.002, -0.0005]\n"),
                         fisheye);
  ASSERT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(Camera::from_file(fisheye).intrinsics().model, groundcam::LensModel::fisheye);
}

struct BadFile {
  // Serves as the test's name as well as the stem of its files, so it must be unique in the table
  // and consist of letters, digits and underscores, as GoogleTest requires.
  const char* name;
  std::string text;
  const char* message;  // part of what the tool says
};

class IntrinsicsToolRefuses : public testing::TestWithParam<BadFile> {};

// Exit status 78 (a camera file refused), the problem named, and an
// existing calibration file left as it was even with --force.
TEST_P(IntrinsicsToolRefuses, BadFile) {
  const BadFile& b = GetParam();
  const std::string input = write(std::string(b.name) + ".yml", b.text);
  // The output exists beforehand and --force permits replacing it, so a refusal can't come from
  // the check for an existing file. Status 78 then has to come from the input, and the old text
  // shows whether the tool touched the output before it had accepted the input.
  const std::string out = write(std::string(b.name) + ".cfg", "# the user's own file\n");
  const auto r = convert(input, out, {"--force"});
  EXPECT_EQ(r.status, 78);
  EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(input), std::string::npos) << r.err;
  EXPECT_EQ(read(out), "# the user's own file\n");
}

// Each row departs from a loadable file in one respect. Values are counted from one in the
// messages: 'eight' is the fifth number of its matrix. For the long lenses the position gives the
// term: after k1, k2, p1, p2, k3 to k6 come s1 to s4, tauX and tauY, so 0.004 in tenth place is s2
// and 0.01 in fourteenth place is tauY.
INSTANTIATE_TEST_SUITE_P(
    Table, IntrinsicsToolRefuses,
    testing::Values(
        BadFile{"missing_matrix", yaml("", kD5), "has no camera_matrix"},
        BadFile{"missing_distortion", yaml(kK, ""), "has no distortion_coefficients"},
        BadFile{"missing_width", yaml(kK, kD5, "image_height: 960\n"), "has no image_width"},
        BadFile{"matrix_3x1",
                yaml(matrix("camera_matrix", 3, 1, "800., 640., 480."), kD5),
                "camera_matrix is 3 x 1, not 3 x 3"},
        BadFile{"matrix_short_data",
                yaml(matrix("camera_matrix", 3, 3, "800., 0., 640., 0., 810., 480."), kD5),
                "camera_matrix data has 6 values, not 9"},
        BadFile{"matrix_skew",
                yaml(matrix("camera_matrix", 3, 3, "800., 0.5, 640., 0., 810., 480., 0., 0., 1."),
                     kD5),
                "camera_matrix has skew 0.5"},
        BadFile{"matrix_not_numeric",
                yaml(matrix("camera_matrix", 3, 3, "800., 0., 640., 0., eight, 480., 0., 0., 1."),
                     kD5),
                "camera_matrix data value 5 = 'eight' is not a number"},
        BadFile{"distortion_not_numeric",
                yaml(kK, matrix("distortion_coefficients", 1, 4, "-0.2, \"x\", 0.001, -0.002")),
                "distortion_coefficients data value 2 is not a number"},
        BadFile{"distortion_2x3",
                yaml(kK, matrix("distortion_coefficients", 2, 3, "0., 0., 0., 0., 0., 0.")),
                "distortion_coefficients is 2 x 3, not a row or a column"},
        BadFile{"distortion_6",
                yaml(kK, matrix("distortion_coefficients", 6, 1, "0., 0., 0., 0., 0., 0.")),
                "distortion_coefficients has 6 values; the standard model takes 4 or 5"},
        BadFile{"thin_prism_12",
                yaml(kK, matrix("distortion_coefficients", 1, 12,
                                "-0.2, 0.05, 0.001, -0.002, -0.01, 0., 0., 0., 0., 0.004, 0., 0.")),
                "s2 = 0.004: the thin-prism and tilted-sensor terms are not modelled"},
        BadFile{"tilted_14",
                yaml(kK, matrix("distortion_coefficients", 14, 1,
                                "-0.2, 0.05, 0.001, -0.002, -0.01, 0., 0., 0., 0., 0., 0., 0., "
                                "0., 0.01")),
                "tauY = 0.01: the thin-prism and tilted-sensor terms are not modelled"},
        BadFile{"not_yaml", "%YAML:1.0\n---\ncamera_matrix: [ 1, 2\n",
                "is not YAML that can be read"}),
    [](const auto& info) { return std::string(info.param.name); });

// Other tools' files through --model and --camera: a fisheye OpenCV file
// that names no model (cv::fisheye::calibrate's, its 4 values in a column),
// a Kalibr file of two cameras, COLMAP's cameras by id. Each accepted run
// gives the camera of the same fisheye in an OpenCV file that names its
// model; each refusal says what to pass, or names the file's cameras.
struct LensFileRun {
  const char* name;
  std::string file;  // a data file, or the text of one (the test writes it)
  std::vector<std::string> options;
  // The tool's exit status: 0 when a calibration was written, 2 for a bad option value, 78 when
  // the camera file itself is refused or doesn't settle which camera or lens is meant.
  int status;
  const char* message;  // part of what the tool says; the status 0 runs: none
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LensFileRun. Failures then show the row's name in place of a dump of the object's bytes.
void PrintTo(const LensFileRun& r, std::ostream* os) { *os << r.name; }

// Has no slash of its own added; the rows below supply it before the file name.
const std::string kLensData = LENSFILES_DATA;

// The fisheye of tests/lensfiles/data/opencv_fisheye.xml with its model named.
std::string named_fisheye() {
  // The reference for every accepted run in the table. fx and fy differ, and cy = 478.875 is not
  // half of 960, so swapped or misplaced fields show up as unequal numbers.
  return yaml(matrix("camera_matrix", 3, 3, "360., 0., 641.25, 0., 362.5, 478.875, 0., 0., 1."),
                    matrix("distortion_coefficients", 4, 1, "0.03, -0.008, 0.001, -0.0001") +
                        "distortion_model: fisheye\n");
}

// Kalibr's camchain of a stereo pair: the standard lens and that fisheye.
std::string kalibr_pair() {
  // Kalibr lists fx, fy, cx, cy on one line. cam1 repeats the numbers of named_fisheye(), while
  // cam0 has another lens and other values, so a run that took the wrong camera would fail on the
  // model and on the intrinsics.
  return "cam0:\n  camera_model: pinhole\n  intrinsics: [812.4375, 810.8125, 641.2890625, "
               "478.6640625]\n  distortion_model: radtan\n  distortion_coeffs: [-0.2871, 0.0932, "
               "0.00071, -0.00042]\n  resolution: [1280, 960]\n"
               "cam1:\n  T_cn_cnm1:\n  - [1, 0, 0, -0.11]\n  - [0, 1, 0, 0]\n  - [0, 0, 1, 0]\n"
               "  - [0, 0, 0, 1]\n  camera_model: pinhole\n  intrinsics: [360, 362.5, 641.25, "
               "478.875]\n  distortion_model: equidistant\n  distortion_coeffs: [0.03, -0.008, "
               "0.001, -0.0001]\n  resolution: [1280, 960]\n";
}

class IntrinsicsToolLensFiles : public testing::TestWithParam<LensFileRun> {};

TEST_P(IntrinsicsToolLensFiles, ModelAndCamera) {
  const LensFileRun& c = GetParam();
  const std::string out = dir() + c.name + ".cfg";
  // Needed for both outcomes: an accepted run has no --force, and a refused run must be able to
  // prove that it created nothing.
  std::filesystem::remove(out);
  // Each run its own files: the table's runs go in parallel.
  const std::string input = c.file.find('\n') == std::string::npos
                                ? c.file
                                : write(std::string(c.name) + ".input", c.file);
  const auto r = convert(input, out, c.options);
  ASSERT_EQ(r.status, c.status) << r.err;
  if (c.status != 0) {
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The first newline must be the last character, so exactly one line was printed. Empty output
    // would pass this comparison, since both sides become npos, but the search for the message
    // above already fails then.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
    return;
  }
  const std::string want_file = dir() + std::string(c.name) + "-named.cfg";
  std::filesystem::remove(want_file);
  // The reference goes through the same tool with the same pose, so any difference comes from how
  // the two input files were read.
  ASSERT_EQ(convert(write(std::string(c.name) + "-named.yml", named_fisheye()), want_file).status,
            0);
  const Intrinsics got = Camera::from_file(out).intrinsics();
  const Intrinsics want = Camera::from_file(want_file).intrinsics();
  EXPECT_EQ(got.model, groundcam::LensModel::fisheye);
  // The values are compared exactly and by name, so a failure says which field differs.
  for (const auto& [what, a, b] :
       std::vector<std::tuple<const char*, double, double>>{
           {"u0", got.u0, want.u0}, {"v0", got.v0, want.v0}, {"f", got.f, want.f},
           {"dx", got.dx, want.dx}, {"dy", got.dy, want.dy}, {"k1", got.k1, want.k1},
           {"k2", got.k2, want.k2}, {"k3", got.k3, want.k3}, {"k4", got.k4, want.k4},
           {"width", got.width, want.width}, {"height", got.height, want.height}}) {
    EXPECT_EQ(a, b) << what;
  }
}

// Four bare coefficients fit both the standard and the fisheye lens, so the first row must be
// refused, not guessed. The rows also cover both spellings, "--model fisheye" and
// "--model=standard". An empty --camera is a command-line error with status 2, not the same as
// leaving the option out, which gives 78 for a file of several cameras.
INSTANTIATE_TEST_SUITE_P(
    Table, IntrinsicsToolLensFiles,
    testing::Values(
        LensFileRun{"fisheye_needs_its_model", kLensData + "/opencv_fisheye.xml", {}, 78,
                    "pass --model fisheye for a file of cv::fisheye::calibrate"},
        LensFileRun{"fisheye_model_given", kLensData + "/opencv_fisheye.xml",
                    {"--model", "fisheye"}, 0, nullptr},
        LensFileRun{"model_contradicts_the_file", kLensData + "/ros_equidistant.yaml",
                    {"--model=standard"}, 78, "names the lens model fisheye, not standard"},
        LensFileRun{"unknown_model", kLensData + "/opencv_fisheye.xml", {"--model", "kannala"}, 2,
                    "--model 'kannala' is not one of standard, rational or fisheye"},
        LensFileRun{"kalibr_cam1", kalibr_pair(), {"--camera", "cam1"}, 0, nullptr},
        LensFileRun{"kalibr_needs_a_camera", kalibr_pair(), {}, 78,
                    "holds the cameras cam0, cam1: choose one by name (--camera camN)"},
        LensFileRun{"kalibr_camera_not_in_the_file", kalibr_pair(), {"--camera", "cam2"}, 78,
                    "has no camera 'cam2' (it holds cam0, cam1)"},
        LensFileRun{"colmap_by_id", kLensData + "/colmap_cameras.txt", {"--camera", "7"}, 0,
                    nullptr},
        LensFileRun{"colmap_needs_an_id", kLensData + "/colmap_cameras.txt", {}, 78,
                    "choose one by id (--camera ID)"},
        LensFileRun{"colmap_id_not_in_the_file", kLensData + "/colmap_cameras.txt",
                    {"--camera", "9"}, 78, "has no camera 9 (it holds 1, 2, 3, 4, 5, 6, 7, 8)"},
        LensFileRun{"camera_empty", kalibr_pair(), {"--camera", ""}, 2, "--camera needs a value"}),
    [](const auto& info) { return std::string(info.param.name); });

// The command line: the pose is required and checked, an existing file is
// kept without --force.
TEST(IntrinsicsTool, CommandLine) {
  const std::string out = dir() + "cli.cfg";
  std::filesystem::remove(out);
  // Calls run directly because convert would supply the missing option.
  const auto missing = run({kTool, "--height", "4.5", "--bearing", "10", kSample, out});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("--depression is required"), std::string::npos) << missing.err;
  const auto steep =
      run({kTool, "--height", "4.5", "--depression", "95", "--bearing", "-20", kSample, out});
  EXPECT_EQ(steep.status, 2);
  EXPECT_NE(steep.err.find("--depression 95"), std::string::npos) << steep.err;
  EXPECT_FALSE(std::filesystem::exists(out));
  // Below the ground, or on it: no camera.
  for (const char* h : {"-4.5", "0"}) {
    // The height "-4.5" starts with a dash, yet has to be taken as the option's value: the
    // expected message is about the ground, not about an unknown option.
    const auto low = run({kTool, "--height", h, "--depression", "28", "--bearing", "-20",
                          kSample, out});
    EXPECT_EQ(low.status, 2) << h;
    EXPECT_NE(low.err.find("must stand above the ground"), std::string::npos) << low.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // Straight down and level are cameras like any other.
  for (const char* d : {"90", "0"}) {
    const auto made = run({kTool, "--height", "4.5", "--depression", d, "--bearing", "-20",
                           kSample, out});
    ASSERT_EQ(made.status, 0) << d << ": " << made.err;
    // Without this the second angle would meet the first one's file and end with status 4.
    std::filesystem::remove(out);
  }

  // These three runs depend on their order: the first creates the file, the second must refuse to
  // replace it, and the third replaces it with --force and a new position.
  ASSERT_EQ(convert(kSample, out).status, 0);
  const auto again = convert(kSample, out);
  EXPECT_EQ(again.status, 4);
  EXPECT_NE(again.err.find("give --force"), std::string::npos) << again.err;
  EXPECT_EQ(convert(kSample, out, {"--force", "--x0", "12.5", "--y0", "-3"}).status, 0);
  EXPECT_EQ(Camera::from_file(out).pose().x0, 12.5);

  // Help that was asked for goes to standard output with status 0, and needs neither a pose nor
  // file names. The errors above go to standard error.
  const auto help = run({kTool, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--depression DEG"), std::string::npos);
}

// --force replaces a regular file only: a symbolic link has the file it
// names replaced and stays a link; a folder, a FIFO or a device (made in
// the test's own folder) is refused with status 4 and stays as it was; a
// write that fails midway (a file size limit of 0 stands in for a full
// disk) leaves the old file whole.
TEST(IntrinsicsTool, ForceReplacesOnlyRegularFiles) {
  namespace fs = std::filesystem;
  struct Target {
    const char* name;
    // The reason expected after "cannot write '<path>': ", compared as a whole, so the wording
    // must match to the letter.
    const char* refused;  // in the message; null: written
  };
  const Target targets[] = {{"folder", "it is a directory"},
                            {"fifo", "it is a FIFO, not a regular file"},
                            {"device", "it is a device, not a regular file"},
                            {"link", nullptr},
                            {"full_disk", "writing failed (File too large)"}};
  for (const Target& t : targets) {
    SCOPED_TRACE(t.name);
    const std::string name = t.name;
    if (name == "device" && geteuid() != 0) {
      std::cout << "[ SKIPPED  ] " << t.name << ": making a device node needs root\n";
      // Moves on to the next target; GTEST_SKIP would return from the test and leave the link and
      // the full disk untried.
      continue;
    }
    // A folder for each target keeps the count of entries below free of other tests' files. It is
    // emptied first because mkfifo, mknod and create_symlink all fail on a name that exists.
    const std::string folder = dir() + "force-" + name + "/";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string out = folder + "pole.cfg";
    if (name == "folder") fs::create_directory(out);
    if (name == "fifo") {
      // Nobody reads from this FIFO, so an ordinary open for writing would block. The tool has to
      // look at the file's type before opening it.
      ASSERT_EQ(mkfifo(out.c_str(), 0644), 0);
    }
    if (name == "device") {
      ASSERT_EQ(mknod(out.c_str(), S_IFCHR | 0644, makedev(1, 3)), 0) << std::strerror(errno);
    }
    if (name == "link") {
      // The path is relative to dir() and must name the same folder as the variable above. The
      // link's target is a bare file name, which resolves from the folder that holds the link.
      write("force-link/named.cfg", "# the user's own file\n");
      fs::create_symlink("named.cfg", out);
    }
    if (name == "full_disk") write("force-full_disk/pole.cfg", "# the user's own file\n");
    // symlink_status describes the link itself. Plain status would follow it and report a regular
    // file both before and after, hiding a link that had been overwritten.
    const auto type_before = fs::symlink_status(out).type();
    // The shell sets the limit and then becomes the tool through exec, which keeps the limit; $0
    // is the tool and $@ its arguments. The output captured from the tool is still readable
    // because the limit applies to files.
    const auto r = name == "full_disk"
                       ? run({"/bin/sh", "-c", "ulimit -f 0; exec \"$0\" \"$@\"", kTool,
                              "--height", "4.5", "--depression", "28", "--bearing", "-20",
                              "--force", kSample, out})
                       : convert(kSample, out, {"--force"});
    // Going over a file size limit raises SIGXFSZ, which kills a process by default. The tool must
    // survive it so that the write fails with an ordinary error it can report.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(fs::symlink_status(out).type(), type_before) << "the target was replaced";
    // Counts everything left in the folder; the path of an entry is never empty, so each adds one.
    // The link case has two, the link and the file it names, and the others have the target alone.
    // One more would be a leftover from writing.
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(folder)) entries += !e.path().empty();
    EXPECT_EQ(entries, name == "link" ? 2u : 1u) << "a temporary file was left";
    if (!t.refused) {
      EXPECT_EQ(r.status, 0) << r.err;
      // Opens the named file directly and not through the link, which proves that the new
      // calibration reached the file behind it. The height is the one convert passes.
      EXPECT_EQ(Camera::from_file(folder + "named.cfg").pose().height, 4.5);
      continue;
    }
    EXPECT_EQ(r.status, 4);
    // Comparing all of standard error, not a part of it, also rules out any further line.
    EXPECT_EQ(r.err, "groundcam-intrinsics: cannot write '" + out + "': " + t.refused + "\n");
    if (name == "full_disk") {
      // Of the refused targets this is the one that held text before, so it alone can show whether
      // a failed write damaged the old contents.
      EXPECT_EQ(read(out), "# the user's own file\n");
    }
  }
}

}  // namespace
