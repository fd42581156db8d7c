// groundcam-calibrate as a user runs it: the bundled sample, a synthetic
// scene from a CSV, every refusal with its status and no output file; and
// the points CSV reader on its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "calibrate.h"
#include "fit_support.h"
#include "groundcam/fit.h"
#include "apps/exit_status.h"
#include "opencv_intrinsics.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;
using testing_support::run;

const std::string kTool = CALIBRATE;
const std::string kSource = SOURCE_DIR;
const std::string kSample = kSource + "/data/sample-points.csv";
const std::string kReference = kSource + "/data/reference-camera.cfg";
const std::string kScene = kSource + "/data/sample-scene.png";
const std::string kOpenCv = kSource + "/data/sample-intrinsics.yml";

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh folder per test, removed afterwards.
class Calibrate : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("calibrate-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name)) << text;
    return path(name);
  }
  fs::path dir_;
};

// The fit the tool makes of a CSV, made in this process.
groundcam::FitResult fit_of(const std::string& csv, const std::string& intrinsics,
                            const groundcam::FitOptions& o = {}) {
  const Calibration c = Calibration::from_file(intrinsics);
  const groundcam::Intrinsics in{c.u0, c.v0, c.f, c.dx, c.dy, c.width, c.height};
  const auto table = calibrate::read_points(slurp(csv), csv, in.height);
  return groundcam::fit_pose(in, table.points, o);
}

// The bundled sample gives back the sample scene's camera: RMS under
// 0.5 px, every value within 4 standard deviations, a calibration file that
// loads as the fitted camera, and the check picture.
TEST_F(Calibrate, BundledSampleGivesTheReferenceCamera) {
  const std::string out = path("fitted.cfg"), check = path("check.png");
  const auto r = run({kTool, kSample, "--intrinsics", kReference, "-o", out, "--photo", kScene,
                      "--save", check});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("RMS reprojection error: 0.00"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("zone-far-right"), std::string::npos);
  EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;

  const groundcam::FitResult fit = fit_of(kSample, kReference);
  EXPECT_LT(fit.rms, 0.5);
  const groundcam::Camera reference = groundcam::Camera::from_file(kReference);
  for (std::size_t i = 0; i < fit.names.size(); ++i) {
    SCOPED_TRACE(fit.names[i]);
    EXPECT_LE(std::fabs(fit_support::error_of(fit, reference, i)), 4 * fit.std[i]);
  }
  const groundcam::Camera written = groundcam::Camera::from_file(out);
  const groundcam::Pose a = written.pose(), b = fit.camera.pose();
  EXPECT_NEAR(a.height, b.height, 1e-12 * b.height);
  EXPECT_NEAR(a.depression, b.depression, 1e-15);
  EXPECT_NEAR(a.bearing, b.bearing, 1e-15);
  EXPECT_EQ(written.width(), 1280);
  // By default the roll is fitted, and the file carries it. Held at 0, the
  // file is one the Model reads too (the bearing lies where the tilt angles
  // can express it).
  EXPECT_NE(slurp(out).find("\nroll = "), std::string::npos);
  const std::string level = path("level.cfg");
  ASSERT_EQ(run({kTool, kSample, "--intrinsics", kReference, "--roll", "0", "-o", level}).status, 0);
  EXPECT_NO_THROW((void)Model::from_file(level));

  const cv::Mat picture = cv::imread(check);
  ASSERT_FALSE(picture.empty());
  EXPECT_EQ(picture.cols, 1280);
  EXPECT_EQ(picture.rows, 960);
  EXPECT_GT(cv::norm(picture, cv::imread(kScene), cv::NORM_L1), 0);
  // The calibration page shows this very picture.
  EXPECT_EQ(cv::norm(picture, cv::imread(kSource + "/docs/calibrate-check.png"), cv::NORM_L1), 0)
      << "docs/calibrate-check.png is stale: cmake --build --preset release --target calibrate-check";
}

// The bundled CSV is what its generator writes from the reference camera.
TEST_F(Calibrate, BundledSampleIsWhatTheGeneratorWrites) {
  const std::string out = path("points.csv");
  const auto r = run({SAMPLE_POINTS, kReference, out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(out), slurp(kSample))
      << "data/sample-points.csv is stale: cmake --build --preset release --target sample-points";
}

// A synthetic scene with a site offset, through a CSV in x,y with one gross
// outlier: with --fit-position --robust the truth comes back within 4 sigma
// and the report names the outlier.
TEST_F(Calibrate, SyntheticCsvGivesTheTruth) {
  const auto in = fit_support::metre_intrinsics();
  const groundcam::Camera truth =
      groundcam::Camera::from_pose(in, {7.5, fit_support::deg(24), fit_support::deg(-110), 30, -12});
  std::mt19937_64 rng(31);
  auto pts = fit_support::scene(truth, 16, 0.5, rng);
  pts[5].x += 80;
  std::ostringstream csv;
  csv << "Yw,Xw,name,y,x\n";
  csv.precision(17);
  for (std::size_t i = 0; i < pts.size(); ++i) {
    csv << pts[i].Yw << "," << pts[i].Xw << ",p" << i << "," << pts[i].y << "," << pts[i].x << "\n";
  }
  const std::string points = write("points.csv", csv.str());
  const std::string intrinsics = write("lens.cfg",
                                       "u0 = 640\nv0 = 480\ndx = 0.003\ndy = 0.003\nf = 6\n"
                                       "H = 1\nalpha = 1\nbeta = 1\n");
  const std::string out = path("fitted.cfg");
  const auto r = run({kTool, points, "--intrinsics", intrinsics, "--fit-position", "--roll", "0",
                      "--robust", "2", "-o", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("warning: point p5 is off by"), std::string::npos) << r.out;

  groundcam::FitOptions o;
  o.fit_position = true;
  o.roll = 0;
  o.robust = 2;
  const groundcam::FitResult fit = fit_of(points, intrinsics, o);
  const groundcam::Camera written = groundcam::Camera::from_file(out);
  const groundcam::Pose w = written.pose(), t = truth.pose();
  const double errors[] = {w.height - t.height, w.depression - t.depression,
                           w.bearing - t.bearing, w.x0 - t.x0, w.y0 - t.y0};
  ASSERT_EQ(fit.names.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(fit.names[i]);
    EXPECT_LE(std::fabs(errors[i]), 4 * fit.std[i]);
  }
}

// OpenCV's calibration output as the intrinsics, a camera that is not
// level, the roll fitted: the written calibration file carries the lens and
// the fitted roll, and gives the fitted camera's pixels.
TEST_F(Calibrate, OpenCvIntrinsicsAndFittedRoll) {
  groundcam::Intrinsics in = groundcam_tools::read_opencv_intrinsics(kOpenCv);
  ASSERT_NE(in.k1, 0);
  in.roll = fit_support::deg(-6);
  const groundcam::Camera truth =
      groundcam::Camera::from_pose(in, {4.5, fit_support::deg(28), fit_support::deg(20)});
  std::mt19937_64 rng(12);
  const auto pts = fit_support::scene(truth, 20, 0.3, rng);
  std::ostringstream csv;
  csv << "name,col,row,Xw,Yw\n";
  csv.precision(17);
  for (std::size_t i = 0; i < pts.size(); ++i) {
    csv << "q" << i << "," << pts[i].x << "," << in.height - pts[i].y << "," << pts[i].Xw << ","
        << pts[i].Yw << "\n";
  }
  const std::string points = write("points.csv", csv.str());
  const std::string out = path("fitted.cfg");
  const auto r = run({kTool, points, "--opencv-intrinsics", kOpenCv, "--fit-roll", "-o", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("lens: k1 -0.2871, k2 0.0932, p1 0.00071, p2 -0.00042, k3 -0.0128"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n  roll "), std::string::npos) << r.out;

  // The same fit in this process.
  groundcam::Intrinsics known = in;
  known.roll = 0;
  groundcam::FitOptions o;
  o.fit_roll = true;
  const groundcam::FitResult fit =
      groundcam::fit_pose(known, calibrate::read_points(csv.str(), "csv", in.height).points, o);
  ASSERT_EQ(fit.names.back(), "roll");
  for (std::size_t i = 0; i < fit.names.size(); ++i) {
    SCOPED_TRACE(fit.names[i]);
    EXPECT_LE(std::fabs(fit_support::error_of(fit, truth, i)), 4 * fit.std[i]);
  }
  const std::string text = slurp(out);
  for (const char* key : {"\nroll = ", "\nk1 = -0.2871\n", "\nk2 = 0.0932\n", "\np1 = 0.00071\n",
                          "\np2 = -0.00042\n", "\nk3 = -0.0128\n"})
    EXPECT_NE(text.find(key), std::string::npos) << key << " in\n" << text;
  const groundcam::Camera written = groundcam::Camera::from_file(out);
  EXPECT_NEAR(written.intrinsics().roll, fit.camera.intrinsics().roll, 1e-15);
  for (const auto& p : pts) {
    const auto [x, y] = written.pixel(p.Xw, p.Yw);
    const auto [fx, fy] = fit.camera.pixel(p.Xw, p.Yw);
    EXPECT_NEAR(x, fx, 1e-9);
    EXPECT_NEAR(y, fy, 1e-9);
  }
  // A camera without lens writes no lens keys (as before).
  const auto plain =
      run({kTool, kSample, "--intrinsics", kReference, "--roll", "0", "-o", path("plain.cfg")});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(slurp(path("plain.cfg")).find("k1"), std::string::npos);
}

// Other tools' fisheye files as the intrinsics: the camera of a Kalibr
// pair picked by --camera, and OpenCV's file of cv::fisheye::calibrate with
// --model fisheye, fit the same pose and write the same fisheye camera; so
// does that camera's calibration file as --intrinsics.
TEST_F(Calibrate, FisheyeIntrinsicsOfOtherToolsFiles) {
  const std::string data = kSource + "/tests/lensfiles/data/";
  groundcam::lensfiles::ReadOptions cam1;
  cam1.camera = "cam1";
  const groundcam::Intrinsics in =
      groundcam_tools::read_opencv_intrinsics(data + "kalibr_camchain.yaml", cam1);
  ASSERT_EQ(in.model, groundcam::LensModel::fisheye);
  const groundcam::Camera truth =
      groundcam::Camera::from_pose(in, {4, fit_support::deg(60), fit_support::deg(-15), 2, 1});
  std::mt19937_64 rng(7);
  const auto pts = fit_support::scene(truth, 16, 0.2, rng);
  std::ostringstream csv;
  csv << "x,y,Xw,Yw\n";
  csv.precision(17);
  for (const auto& p : pts) csv << p.x << "," << p.y << "," << p.Xw << "," << p.Yw << "\n";
  const std::string points = write("points.csv", csv.str());
  struct Source {
    const char* what;
    std::vector<std::string> options;
  };
  std::vector<std::string> texts;
  for (const Source& s :
       {Source{"kalibr", {"--opencv-intrinsics", data + "kalibr_camchain.yaml", "--camera", "cam1"}},
        Source{"opencv", {"--opencv-intrinsics", data + "opencv_fisheye.xml", "--model", "fisheye"}}}) {
    SCOPED_TRACE(s.what);
    const std::string out = path(std::string(s.what) + ".cfg");
    std::vector<std::string> argv{kTool, points, "-o", out};
    argv.insert(argv.end(), s.options.begin(), s.options.end());
    const auto r = run(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    const groundcam::Camera written = groundcam::Camera::from_file(out);
    EXPECT_EQ(written.intrinsics().model, groundcam::LensModel::fisheye);
    EXPECT_EQ(written.intrinsics().k4, -0.0001);
    EXPECT_NEAR(written.pose().height, 4, 0.05);
    EXPECT_NEAR(written.pose().depression, fit_support::deg(60), fit_support::deg(0.5));
    const std::string text = slurp(out);
    texts.push_back(text.substr(text.find('\n')));  // past the comment naming the source
  }
  EXPECT_EQ(texts[0], texts[1]);
  // And the calibration file written, given back as --intrinsics, keeps its
  // lens: the same fit again (from the file's roll: to the fit's tolerance).
  const std::string again = path("again.cfg");
  const auto r = run({kTool, points, "--intrinsics", path("kalibr.cfg"), "-o", again});
  ASSERT_EQ(r.status, 0) << r.err;
  const groundcam::Camera first = groundcam::Camera::from_file(path("kalibr.cfg"));
  const groundcam::Camera second = groundcam::Camera::from_file(again);
  EXPECT_EQ(second.intrinsics().model, groundcam::LensModel::fisheye);
  EXPECT_EQ(second.intrinsics().k4, first.intrinsics().k4);
  for (const auto& p : pts) {
    const auto [x1, y1] = first.pixel(p.Xw, p.Yw);
    const auto [x2, y2] = second.pixel(p.Xw, p.Yw);
    EXPECT_NEAR(x1, x2, 1e-6);
    EXPECT_NEAR(y1, y2, 1e-6);
  }
}

TEST_F(Calibrate, HelpListsTheExitStatuses) {
  const auto r = run({kTool, "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(calibrate::kUsage), std::string::npos);
  // The table every program shares, and what this program's failures are.
  EXPECT_NE(r.out.find(apps::kExitStatusTable), std::string::npos) << r.out;
  for (const char* s : {"1 for a points or\nevidence file", "3 when the fit fails",
                        "4 when the calibration file or the\ncheck picture", "78 for intrinsics"})
    EXPECT_NE(r.out.find(s), std::string::npos) << s;
}

// Each refusal: its status, a message that says what to fix, and no
// calibration file.
TEST_F(Calibrate, RefusalsLeaveNoFile) {
  const std::string good = slurp(kSample);
  auto lines_of = [&](int n) {
    std::istringstream in(good);
    std::string line, out;
    for (int i = 0; i <= n && std::getline(in, line); ++i) out += line + "\n";
    return out;
  };
  const groundcam::Camera reference = groundcam::Camera::from_file(kReference);
  // The far-right zone corner typed 400 rows too high: above the horizon.
  std::string above = good;
  above.replace(above.find("940.33,357.76"), 13, "940.33,-1400.00");
  struct Refusal {
    const char* what;
    std::string csv;
    std::vector<std::string> extra;
    int status;
    const char* message;
  };
  const std::string huge = write(
      "huge.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x4e\x20\0\0\x4e\x20\x08\x02\0\0\0\0\0\0\0",
                              33));
  const std::vector<Refusal> cases{
      {"two points", lines_of(2), {}, 1, "give at least 3"},
      {"duplicate", good + "again,255.15,634.65,5000,5000\n", {}, 1,
       "point 'zone-near-left' and point 'again' have the same pixel"},
      {"collinear", "x,y,Xw,Yw\n100,100,1,0\n200,120,2,0\n300,150,3,0\n400,170,4,0\n", {}, 1,
       "lie on one line"},
      {"not a number", good + "bad,nan,3,4,5\n", {}, 1, "column 'col': 'nan' is not a number"},
      {"missing column", "x,y,Xw\n1,2,3\n", {}, 1, "lacks the column(s) Yw"},
      {"both pixel kinds", "x,y,col,row,Xw,Yw\n", {}, 1, "not both"},
      {"short line", lines_of(4) + "p,1,2,3\n", {}, 1, ":6: expected 5 fields"},
      {"above the horizon", above, {"--robust", "1"}, 3,
       "point 'zone-far-right': pixel (940.33, 2360) does not see the ground"},
      {"unknown option", good, {"--fast"}, 2, "unknown option '--fast'"},
      {"bad height", good, {"--height", "-3"}, 2, "'-3' is not a positive number"},
      {"photo without save", good, {"--photo", kScene}, 2, "--photo needs --save"},
      {"save without photo", good, {"--save", "x.png"}, 2, "--save needs --photo"},
      {"unreadable photo", good, {"--photo", "/nonexistent.png", "--save", "x.png"}, 1,
       "cannot read the photo"},
      // A header claiming 20000 x 20000 pixels: refused before it is decoded.
      {"photo above the size limit", good, {"--photo", huge, "--save", "x.png"}, 1,
       "is 20000 x 20000 pixels, above the limit of 100 megapixels"},
      {"missing intrinsics", good, {"--intrinsics", "/nonexistent.cfg"}, 78, "--intrinsics:"},
      {"two intrinsics", good, {"--intrinsics", kReference, "--opencv-intrinsics", kOpenCv}, 2,
       "--intrinsics and --opencv-intrinsics do not go together"},
      {"missing OpenCV intrinsics", good, {"--opencv-intrinsics", "/nonexistent.yml"}, 78,
       "--opencv-intrinsics:"},
      {"lens model without a file of another tool", good, {"--model", "fisheye"}, 2,
       "--model needs --opencv-intrinsics"},
      {"fisheye file without its model", good,
       {"--opencv-intrinsics", kSource + "/tests/lensfiles/data/opencv_fisheye.xml"}, 78,
       "pass --model fisheye for a file of cv::fisheye::calibrate"},
      {"camera not in the file", good,
       {"--opencv-intrinsics", kSource + "/tests/lensfiles/data/colmap_cameras.txt", "--camera",
        "9"},
       78, "has no camera 9 (it holds 1, 2, 3, 4, 5, 6, 7, 8)"},
      {"unknown lens model", good, {"--opencv-intrinsics", kOpenCv, "--model", "omni"}, 2,
       "--model 'omni' is not one of standard, rational or fisheye"},
      {"held and fitted position", good, {"--position", "1,2", "--fit-position"}, 2,
       "--fit-position and --position do not go together"},
      {"held and fitted roll", good, {"--roll", "3", "--fit-roll"}, 2,
       "--fit-roll and --roll do not go together"},
      {"roll past a half turn", good, {"--roll", "190"}, 2,
       "--roll: '190' is not an angle in degrees from -180 to 180"},
      {"a second points file", good, {"other.csv"}, 2, "unexpected argument 'other.csv'"},
      {"unwritable output", good, {"-o", "/nonexistent/dir/out.cfg"}, 4,
       "cannot write '/nonexistent/dir/out.cfg'"},
  };
  (void)reference;
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string csv = write("points.csv", c.csv);
    const std::string out = path("out.cfg");
    std::vector<std::string> argv{kTool, csv};
    bool own_intrinsics = false;
    for (const std::string& e : c.extra)
      own_intrinsics = own_intrinsics || e == "--intrinsics" || e == "--opencv-intrinsics";
    if (!own_intrinsics) argv.insert(argv.end(), {"--intrinsics", kReference});
    bool own_output = false;
    for (const std::string& e : c.extra) own_output = own_output || e == "-o";
    if (!own_output) argv.insert(argv.end(), {"-o", out});
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    const auto r = run(argv);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
    // Nothing half-written either.
    for (const auto& e : fs::directory_iterator(dir_)) {
      EXPECT_TRUE(e.path().filename() == "points.csv" || e.path().filename() == "huge.png")
          << e.path();
    }
  }
}

// Common survey mistakes, as a user makes them in the CSV or on the command
// line: the tool names the cause (a warning beside a poor fit, or the
// failure), and takes sub-normal values as the numbers they are.
TEST_F(Calibrate, PoorSurveysNameTheirCause) {
  groundcam::Intrinsics in = fit_support::metre_intrinsics();
  in.roll = fit_support::deg(5);
  const groundcam::Camera truth =
      groundcam::Camera::from_pose(in, {6, fit_support::deg(38), fit_support::deg(25), -4, 3});
  std::mt19937_64 rng(44);
  const auto pts = fit_support::scene(truth, 14, 0.3, rng);
  const std::string intrinsics = write("lens.cfg",
                                       "u0 = 640\nv0 = 480\ndx = 0.003\ndy = 0.003\nf = 6\n"
                                       "H = 1\nalpha = 1\nbeta = 1\n");
  // The CSV of the points with a header and a change to each row.
  auto csv = [&](const char* header, auto row) {
    std::ostringstream s;
    s.precision(17);
    s << header << "\n";
    for (std::size_t i = 0; i < pts.size(); ++i) row(s, i, pts[i]);
    return s.str();
  };
  using P = groundcam::ControlPoint;
  ASSERT_TRUE(truth.sees_ground(truth.pixel(0, 0).first, truth.pixel(0, 0).second));
  const auto origin = truth.pixel(1e-320, -4.9e-324);
  struct Mistake {
    const char* what;
    std::string csv;
    std::vector<std::string> extra;
    int status;
    const char* message;
  };
  const std::vector<Mistake> cases{
      {"rows under an x,y header",
       csv("x,y,Xw,Yw", [](auto& s, std::size_t, const P& p) {
         s << p.x << "," << 960 - p.y << "," << p.Xw << "," << p.Yw << "\n";
       }),
       {}, -1, "name the columns col,row"},
      {"y-up values under a col,row header",
       csv("col,row,Xw,Yw", [](auto& s, std::size_t, const P& p) {
         s << p.x << "," << p.y << "," << p.Xw << "," << p.Yw << "\n";
       }),
       {}, -1, "name the columns x,y"},
      {"mirrored site frame",
       csv("x,y,Xw,Yw", [](auto& s, std::size_t, const P& p) {
         s << p.x << "," << p.y << "," << p.Xw << "," << -p.Yw << "\n";
       }),
       {}, -1, "the site frame looks mirrored"},
      {"roll held at 0",
       csv("x,y,Xw,Yw", [](auto& s, std::size_t, const P& p) {
         s << p.x << "," << p.y << "," << p.Xw << "," << p.Yw << "\n";
       }),
       {"--roll", "0"}, 0, "the fit with the roll 5.0"},
      {"overflow-sized ground point",
       csv("name,x,y,Xw,Yw", [](auto& s, std::size_t i, const P& p) {
         s << "p" << i << "," << p.x << "," << p.y << "," << (i == 3 ? 1e308 : p.Xw) << ","
           << p.Yw << "\n";
       }),
       {}, 1, "point 'p3': Xw = 1e+308 is too large for the fit"},
      {"sub-normal ground coordinates: a point at the site origin",
       csv("x,y,Xw,Yw", [&](auto& s, std::size_t i, const P& p) {
         s << p.x << "," << p.y << "," << p.Xw << "," << p.Yw << "\n";
         if (i == 0) s << origin.first << "," << origin.second << ",1e-320,-4.9e-324\n";
       }),
       {}, 0, "RMS reprojection error"},
  };
  for (const Mistake& m : cases) {
    SCOPED_TRACE(m.what);
    std::vector<std::string> argv{kTool, write("points.csv", m.csv), "--intrinsics", intrinsics};
    argv.insert(argv.end(), m.extra.begin(), m.extra.end());
    const auto r = run(argv);
    if (m.status >= 0) {
      EXPECT_EQ(r.status, m.status) << r.err;
    } else {
      EXPECT_TRUE(r.status == 0 || r.status == 3) << r.err;
    }
    EXPECT_NE((r.out + r.err).find(m.message), std::string::npos) << r.out << r.err;
  }
}

// Files that are no points file: refused as the calibration reader refuses
// them, quickly, with nothing written.
TEST_F(Calibrate, SpecialAndOversizedFilesAreRefused) {
  const std::string fifo = path("pipe.csv");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = path("big.csv");
  {
    std::ofstream f(big);
    f << "x,y,Xw,Yw\n";
  }
  fs::resize_file(big, (std::uintmax_t{64} << 20) + 1);  // sparse
  const std::pair<std::string, const char*> cases[] = {
      {"/dev/zero", "it is a device, not a regular file"},
      {dir_.string(), "it is a directory"},
      {fifo, "is a FIFO with no writer"},
      {big, "is larger than 64 MiB"},
      {path("missing.csv"), "No such file or directory"},
  };
  for (const auto& [file, message] : cases) {
    SCOPED_TRACE(file);
    const std::string out = path("out.cfg");
    const auto r = run({kTool, file, "--intrinsics", kReference, "-o", out});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
  // The other evidence files are read the same way.
  const auto r = run({kTool, kSample, "--intrinsics", kReference, "--distances", "/dev/zero"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the distances file '/dev/zero': it is a device"), std::string::npos) << r.err;
}

// Every kind of evidence through the tool's files: the camera it writes is
// the C++ fit's of the same values, bit for bit. The bundled sample with its
// taped distances, the distances alone, and a synthetic scene with upright
// objects and horizon points.
TEST_F(Calibrate, EvidenceFilesGiveTheCppFitBitForBit) {
  const groundcam::Camera truth = groundcam::Camera::from_pose(
      fit_support::metre_intrinsics(), {5, fit_support::deg(18), 0});
  const std::string lens = write("lens.cfg",
                                 "u0 = 640\nv0 = 480\ndx = 0.003\ndy = 0.003\nf = 6\n"
                                 "H = 1\nalpha = 1\nbeta = 1\n");
  std::ostringstream objects;
  objects.precision(17);
  objects << "name,x_bot,y_bot,x_top,y_top,height,sigma\n";
  const double foot[][3] = {{300, 120, 1.8}, {800, 260, 1.7}, {1000, 400, 2.5}, {500, 520, 1.75}};
  for (const auto& f : foot) {
    double lo = f[1], hi = truth.horizon_y();
    for (int k = 0; k < 200; ++k) {
      const double mid = (lo + hi) / 2;
      (truth.height_of(f[0], f[1], f[0], mid) < f[2] ? lo : hi) = mid;
    }
    objects << "\"pole, " << f[2] << "\"," << f[0] << "," << f[1] << "," << f[0] << "," << lo << ","
            << f[2] << ",0.02\n";
  }
  std::ostringstream horizon;
  horizon.precision(17);
  horizon << "col,row,sigma\n"
          << "100," << 960 - truth.horizon_y() << ",1\n1200," << 960 - truth.horizon_y() << ",1\n";
  const std::string objects_csv = write("objects.csv", objects.str());
  const std::string horizon_csv = write("horizon.csv", horizon.str());
  const std::string distances = kSource + "/data/sample-distances.csv";
  struct Run {
    const char* what;
    std::vector<std::string> args;
  };
  const std::vector<Run> runs{
      {"sample points and distances", {kSample, "--intrinsics", kReference, "--distances", distances}},
      {"sample distances alone", {"--intrinsics", kReference, "--distances", distances}},
      {"objects and horizon", {"--intrinsics", lens, "--objects", objects_csv, "--horizon", horizon_csv}},
      {"objects, known height", {"--intrinsics", lens, "--objects", objects_csv, "--height", "5"}},
  };
  for (const Run& c : runs) {
    SCOPED_TRACE(c.what);
    const std::string out = path("fitted.cfg");
    std::vector<std::string> argv{kTool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.insert(argv.end(), {"-o", out});
    const auto r = run(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    // The same fit in this process, from the same files.
    std::vector<std::string_view> views(c.args.begin(), c.args.end());
    const calibrate::Options o = calibrate::parse_options(views);
    const groundcam::Intrinsics in = calibrate::read_intrinsics(o);
    groundcam::FitOptions fo;
    fo.height = o.height;
    std::vector<groundcam::ControlPoint> points;
    if (!o.points.empty()) points = calibrate::read_points(slurp(o.points), o.points, in.height).points;
    if (o.objects)
      for (const auto& v : calibrate::read_evidence(slurp(*o.objects), "o", in.height, {"_bot", "_top"},
                                                    {"height", "sigma"}).rows)
        fo.objects.push_back({v[0], v[1], v[2], v[3], v[4], v[5]});
    if (o.distances)
      for (const auto& v : calibrate::read_evidence(slurp(*o.distances), "d", in.height, {"1", "2"},
                                                    {"distance", "sigma"}).rows)
        fo.distances.push_back({v[0], v[1], v[2], v[3], v[4], v[5]});
    if (o.horizon)
      for (const auto& v : calibrate::read_evidence(slurp(*o.horizon), "h", in.height, {""}, {"sigma"}).rows)
        fo.horizon.push_back({v[0], v[1], v[2]});
    const groundcam::FitResult fit = groundcam::fit_pose(in, points, fo);
    // The file holds every value with 17 digits: the same text is the same
    // doubles.
    auto body = [](const std::string& text) { return text.substr(text.find('\n') + 1); };
    EXPECT_EQ(body(slurp(out)), body(calibrate::calibration_text(fit.camera, "the comment line")));
    const groundcam::Pose f = fit.camera.pose();
    if (points.empty()) {
      EXPECT_NEAR(f.depression, fit_support::deg(o.objects ? 18 : 29.3155), 1e-3);
    }
  }
}

// The check picture reads on small frames too: the legend is wrapped inside
// the picture (its text stops short of the right edge), with the values in
// the unit given.
TEST_F(Calibrate, CheckPictureLegendFitsSmallFrames) {
  const cv::Mat scene = cv::imread(kScene);
  for (const cv::Size size : {cv::Size(640, 480), cv::Size(320, 240)}) {
    SCOPED_TRACE(size.width);
    const double k = size.width / 1280.0;
    cv::Mat small;
    cv::resize(scene, small, size, 0, 0, cv::INTER_AREA);
    const std::string photo = path("scene.png");
    cv::imwrite(photo, small);
    std::ostringstream cfg;
    cfg.precision(17);
    cfg << "u0 = " << 640 * k << "\nv0 = " << 480 * k << "\ndx = " << 0.003 / k
        << "\ndy = " << 0.003 / k << "\nf = 6\nH = 1\nalpha = 1\nbeta = 1\nwidth = "
        << size.width << "\nheight = " << size.height << "\n";
    const std::string intrinsics = write("small.cfg", cfg.str());
    std::ostringstream csv;
    csv.precision(17);
    csv << "col,row,Xw,Yw\n";
    const auto table = calibrate::read_points(slurp(kSample), kSample, 960);
    for (const auto& p : table.points) csv << p.x * k << "," << (960 - p.y) * k << "," << p.Xw << "," << p.Yw << "\n";
    const std::string check = path("check.png");
    const auto r = run({kTool, write("points.csv", csv.str()), "--intrinsics", intrinsics, "--unit",
                        "cm", "--photo", photo, "--save", check});
    ASSERT_EQ(r.status, 0) << r.err;
    const cv::Mat pic = cv::imread(check);
    ASSERT_EQ(pic.size(), size);
    // The legend: the black box along the bottom edge.
    int top = pic.rows;
    while (top > 0 && pic.at<cv::Vec3b>(top - 1, pic.cols - 1) == cv::Vec3b(0, 0, 0)) --top;
    ASSERT_LT(top, pic.rows - 10);
    int bright = 0;
    for (int y = top; y < pic.rows; ++y)
      for (int x = 0; x < pic.cols; ++x) {
        const cv::Vec3b v = pic.at<cv::Vec3b>(y, x);
        if (v[0] > 128 && v[1] > 128 && v[2] > 128) {
          ++bright;
          EXPECT_LT(x, pic.cols - 4) << "legend text at the right edge, row " << y;
        }
      }
    EXPECT_GT(bright, 100);
  }
}

// An existing calibration is replaced whole, never truncated.
TEST_F(Calibrate, OutputReplacesAnExistingFile) {
  const std::string out = write("fitted.cfg", "old\n");
  const auto r = run({kTool, kSample, "--intrinsics", kReference, "-o", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NO_THROW((void)groundcam::Camera::from_file(out));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// Both outputs, the calibration file and the check picture, are written
// whole beside their target and renamed over it: a symbolic link has the
// file it names replaced and stays a link; a folder, a FIFO or a device
// (made here) is refused and left as it is; a write that fails midway (a
// file size limit of 0 stands in for a full disk) leaves the old file.
TEST_F(Calibrate, OutputsReplaceOnlyRegularFilesAndOnlyWhole) {
  struct Output {
    const char* name;
    std::vector<std::string> args;  // TARGET stands for the target
    const char* what;               // in the message: "cannot write WHAT'TARGET'"
  };
  const Output outputs[] = {
      {"calibration", {"-o", "TARGET"}, ""},
      {"check_picture", {"--photo", kScene, "--save", "TARGET"}, "the check picture "},
  };
  struct Target {
    const char* name;
    const char* refused;  // in the message; null: written
    bool full_disk = false;
  };
  const Target targets[] = {
      {"folder", "it is a directory"},
      {"fifo", "it is a FIFO, not a regular file"},
      {"device", "it is a device, not a regular file"},
      {"link", nullptr},
      {"full_disk", "writing failed (File too large)", true},
  };
  for (const Output& o : outputs) {
    for (const Target& t : targets) {
      SCOPED_TRACE(std::string(o.name) + " to " + t.name);
      if (std::string(t.name) == "device" && geteuid() != 0) {
        std::cout << "[ SKIPPED  ] " << t.name << ": making a device node needs root\n";
        continue;
      }
      fs::remove_all(dir_);
      fs::create_directories(dir_);
      const std::string target = path(std::string("out") + (o.what[0] ? ".png" : ".cfg"));
      const std::string old = "the old file\n";
      const std::string t_name = t.name;
      if (t_name == "folder") fs::create_directory(target);
      if (t_name == "fifo") {
        ASSERT_EQ(mkfifo(target.c_str(), 0644), 0);
      }
      if (t_name == "device") {
        ASSERT_EQ(mknod(target.c_str(), S_IFCHR | 0644, makedev(1, 3)), 0) << std::strerror(errno);
      }
      if (t_name == "link") {
        write("named", old);
        fs::create_symlink("named", target);
      }
      if (t_name == "full_disk") {
        write(fs::path(target).filename(), old);
      }
      const auto type_before = fs::symlink_status(target).type();
      std::vector<std::string> argv{kTool, kSample, "--intrinsics", kReference};
      for (const std::string& a : o.args) argv.push_back(a == "TARGET" ? target : a);
      if (t.full_disk) {
        argv.insert(argv.begin(), {"/bin/sh", "-c", "ulimit -f 0; exec \"$0\" \"$@\""});
      }
      const auto r = run(argv, {}, std::chrono::seconds(60));
      ASSERT_FALSE(r.timed_out) << "the target was opened as it is";
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(fs::symlink_status(target).type(), type_before) << "the target was replaced";
      std::vector<std::string> left;
      for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename());
      EXPECT_EQ(left.size(), t_name == "link" ? 2u : 1u) << "a temporary file was left";
      if (!t.refused) {
        EXPECT_EQ(r.status, 0) << r.err;
        if (o.what[0]) {
          EXPECT_EQ(cv::imread(target).size(), cv::Size(1280, 960));
        } else {
          EXPECT_NO_THROW((void)groundcam::Camera::from_file(target));
        }
        continue;
      }
      EXPECT_EQ(r.status, 4);
      EXPECT_NE(r.err.find("groundcam-calibrate: cannot write " + std::string(o.what) + "'" +
                           target + "': " + t.refused),
                std::string::npos)
          << r.err;
      EXPECT_EQ(r.err.find("libpng"), std::string::npos) << "the encoder's own words: " << r.err;
      if (t.full_disk) {
        EXPECT_EQ(slurp(target), old);
      }
    }
  }
}

// The CSV reader: column order, both pixel conventions, comments, quotes,
// ignored columns, names of unnamed points.
TEST(ReadPoints, ColumnsByName) {
  const auto t = calibrate::read_points(
      "# surveyed 2026-12-01\n"
      "\n"
      " Yw , note, col ,row, Xw\r\n"
      "-2.5,\"kerb\",10.5,900,4\n"
      "# skipped\n"
      "3,x,20,0.25,1e1\n",
      "p.csv", 960);
  ASSERT_EQ(t.points.size(), 2u);
  EXPECT_TRUE(t.rows_down);
  EXPECT_EQ(t.points[0].x, 10.5);
  EXPECT_EQ(t.points[0].y, 60);
  EXPECT_EQ(t.points[0].Xw, 4);
  EXPECT_EQ(t.points[0].Yw, -2.5);
  EXPECT_EQ(t.points[1].y, 959.75);
  EXPECT_EQ(t.points[1].Xw, 10);
  EXPECT_EQ(t.names, (std::vector<std::string>{"#1", "#2"}));
  ASSERT_EQ(t.warnings.size(), 1u);
  EXPECT_NE(t.warnings[0].find("column 'note'"), std::string::npos);

  const auto named = calibrate::read_points("name,x,y,Xw,Yw\n\"pole A\",1,2,3,4", "q.csv", 960);
  EXPECT_EQ(named.names[0], "pole A");
  EXPECT_EQ(named.points[0].y, 2);
  EXPECT_FALSE(named.rows_down);
}

// RFC 4180: quoted fields with commas, doubled quotes and line breaks; a
// byte-order mark at the start; the line numbers still those of the file.
TEST(ReadPoints, QuotedFieldsAndByteOrderMark) {
  const auto t = calibrate::read_points(
      "\xEF\xBB\xBF"
      "name,x,y,Xw,Yw\n"
      "\"kerb, north\",1,2,3,4\n"
      "  \"the \"\"old\"\" pole\" ,5,6,7,8\r\n"
      "\"two\nlines\",9,10,11,12\n"
      "\"\",13,14,15,16\n",
      "q.csv", 960);
  EXPECT_EQ(t.names, (std::vector<std::string>{"kerb, north", "the \"old\" pole", "two\nlines", "#4"}));
  ASSERT_EQ(t.points.size(), 4u);
  EXPECT_EQ(t.points[1].x, 5);
  EXPECT_EQ(t.points[3].Yw, 16);
  EXPECT_TRUE(t.warnings.empty());
  // A BOM before a col,row header: the header is read as it is written.
  const auto rows = calibrate::read_points("\xEF\xBB\xBF" "col,row,Xw,Yw\n1,10,3,4\n", "r.csv", 960);
  EXPECT_TRUE(rows.rows_down);
  EXPECT_EQ(rows.points[0].y, 950);
  const std::pair<const char*, const char*> bad[] = {
      {"x,y,Xw,Yw\n\"1,2,3,4\n", "b.csv:2: a quoted field is not closed"},
      {"x,y,Xw,Yw\n\"1\"2,2,3,4\n", "b.csv:2: text after a quoted field's closing quote"},
      {"x,y,Xw,Yw\n1,2\"3,3,4\n", "b.csv:2: a quote inside an unquoted field"},
      {"name,x,y,Xw,Yw\n\"a\nb\",1,2,3\n", "b.csv:2: expected 5 fields"},
      {"name,x,y,Xw,Yw\n\"a\nb\",1,2,3,4\n5,6\n", "b.csv:4: expected 5 fields"},
  };
  for (const auto& [text, message] : bad) {
    SCOPED_TRACE(text);
    try {
      (void)calibrate::read_points(text, "b.csv", 960);
      ADD_FAILURE() << "not refused";
    } catch (const calibrate::BadInput& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

TEST(ReadPoints, BadTablesNameTheLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "no header line"},
      {"x,y,Xw,Yw\n", "no points after the header"},
      {"x,y,Xw,Yw,x\n", "column 'x' appears twice"},
      {"x,y,,Xw,Yw\n", "column 3 has no name"},
      {"x,y,Xw,Yw\n1,2,3,0x10\n", "t.csv:2: column 'Yw': '0x10'"},
      {"x,y,Xw,Yw\n1,2,3,1e999\n", "t.csv:2: column 'Yw': '1e999' is not a number"},
      {"x,y,Xw,Yw\n1,2,3,inf\n", "t.csv:2: column 'Yw': 'inf' is not a number"},
      {"x,y,Xw,Yw\n1,2,3,4,5\n", "t.csv:2: expected 4 fields"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    try {
      (void)calibrate::read_points(text, "t.csv", 960);
      ADD_FAILURE() << "not refused";
    } catch (const calibrate::BadInput& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

}  // namespace

// The ground unit goes into the calibration file written: as given by
// --unit, else as the intrinsics' file states it; a name the file cannot
// hold is a usage error before any work.
TEST_F(Calibrate, TheGroundUnitReachesTheCalibrationFile) {
  const std::string with_unit = write("cm.cfg", slurp(kReference) + "unit = cm\n");
  struct Case {
    std::vector<std::string> args;
    std::string unit;
  };
  for (const Case& c : {Case{{"--intrinsics", with_unit}, "cm"},
                        Case{{"--intrinsics", with_unit, "--unit", "centimetre"}, "centimetre"},
                        Case{{"--intrinsics", kReference}, ""}}) {
    const std::string out = path("fitted.cfg");
    std::vector<std::string> argv = {kTool, kSample, "-o", out};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = run(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Calibration::from_file(out).unit, c.unit);
  }
  const auto bad = run({kTool, kSample, "--intrinsics", kReference, "--unit", "c=m", "-o",
                        path("never.cfg")});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("is not a unit's name"), std::string::npos) << bad.err;
  EXPECT_FALSE(fs::exists(path("never.cfg")));
}
