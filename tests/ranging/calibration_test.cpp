// The calibration file reader and what a program sees when loading fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <optional>
#include <ostream>
#include <string>

#include <unistd.h>

#include "model/model.h"
#include "process.h"

namespace {

const std::string kGood =
    "u0 = 640\nv0 = 480\ndx = 0.003\ndy = 0.003\nf = 4\nH = 1.5\n"
    "alpha = 0.6\nbeta = 0.2\n";

void expect_values(const Model& m, double u0, double v0, double dx, double dy,
                   double f, double H, double alpha, double beta) {
  EXPECT_EQ(m.u0, u0);
  EXPECT_EQ(m.v0, v0);
  EXPECT_EQ(m.dx, dx);
  EXPECT_EQ(m.dy, dy);
  EXPECT_EQ(m.f, f);
  EXPECT_EQ(m.H, H);
  EXPECT_EQ(m.alpha, alpha);
  EXPECT_EQ(m.beta, beta);
}

TEST(CalibrationText, ReadsEveryName) {
  expect_values(Model::from_text(kGood, "cam.cfg"), 640, 480, 0.003, 0.003, 4,
                1.5, 0.6, 0.2);
}

TEST(CalibrationText, AcceptsCommentsBlanksAnyOrderAndWindowsLineEnds) {
  const std::string text =
      "# my camera\r\n\r\n  beta=0.2  # last one first\r\nalpha =0.6\r\n"
      "\tH = +1.5e0\r\nf = 4.\r\ndy = 3e-3\r\ndx = .003\r\nv0 = 480\r\n"
      "u0 = 640 # principal column";
  expect_values(Model::from_text(text, "cam.cfg"), 640, 480, 0.003, 0.003, 4,
                1.5, 0.6, 0.2);
}

TEST(CalibrationText, ZeroValuesAreNotItsConcern) {
  std::string text = kGood;
  text.replace(text.find("f = 4"), 5, "f = 0");
  EXPECT_EQ(Model::from_text(text, "cam.cfg").f, 0);
}

TEST(CalibrationFile, TheShippedReferenceFileIsTheBuiltInCamera) {
  const Model file = Model::from_file(REFERENCE_CAMERA);
  const Model built_in = Model::reference();
  expect_values(file, built_in.u0, built_in.v0, built_in.dx, built_in.dy,
                built_in.f, built_in.H, built_in.alpha, built_in.beta);
  expect_values(built_in, 640, 480, 0.003, 0.003, 6, 600, 1.19, 1.048);
}

struct Bad {
  const char* what;
  std::string text;
  std::string message;  // the whole message after "calibration 'cam.cfg'"
};

void PrintTo(const Bad& c, std::ostream* os) { *os << c.what; }

class BadCalibration : public testing::TestWithParam<Bad> {};

TEST_P(BadCalibration, NamesTheFileTheLineAndTheName) {
  const Bad& c = GetParam();
  try {
    Model::from_text(c.text, "'cam.cfg'");
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "calibration 'cam.cfg'" + c.message);
  }
}

std::string with(const std::string& from, const std::string& to) {
  std::string t = kGood;
  t.replace(t.find(from), from.size(), to);
  return t;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadCalibration,
    testing::Values(
        Bad{"unknown", kGood + "gamma = 1\n",
            ":9: unknown name 'gamma' (expected u0, v0, dx, dy, f, H, alpha, beta; optional width, height, x0, y0, depression, bearing, roll, k1, k2, p1, p2, k3)"},
        Bad{"case", with("H = 1.5", "h = 1.5"),
            ":6: unknown name 'h' (expected u0, v0, dx, dy, f, H, alpha, beta; optional width, height, x0, y0, depression, bearing, roll, k1, k2, p1, p2, k3)"},
        Bad{"twice", kGood + "\nf = 5\n", ":10: 'f' is set twice (first on line 5)"},
        Bad{"missing", with("dy = 0.003\n", ""), ": 'dy' is missing (no line sets it)"},
        Bad{"empty", "", ": 'u0' is missing (no line sets it)"},
        Bad{"no_equals", with("f = 4", "f 4"), ":5: expected 'name = value', found 'f 4'"},
        Bad{"no_value", with("f = 4", "f = # later"), ":5: 'f' has no value"},
        Bad{"no_name", with("f = 4", "= 4"),
            ":5: unknown name '' (expected u0, v0, dx, dy, f, H, alpha, beta; optional width, height, x0, y0, depression, bearing, roll, k1, k2, p1, p2, k3)"},
        Bad{"word", with("f = 4", "f = four"), ":5: 'f' = 'four' is not a decimal number"},
        Bad{"inf", with("f = 4", "f = inf"), ":5: 'f' = 'inf' is not a finite number"},
        Bad{"nan", with("H = 1.5", "H = nan"), ":6: 'H' = 'nan' is not a finite number"},
        Bad{"huge", with("H = 1.5", "H = 1e400"),
            ":6: 'H' = '1e400' lies outside the range of a double"},
        Bad{"junk", with("f = 4", "f = 4 mm"), ":5: 'f' = '4 mm' has trailing junk ' mm'"},
        Bad{"comma", with("f = 4", "f = 4,5"), ":5: 'f' = '4,5' has trailing junk ',5'"},
        Bad{"two_signs", with("f = 4", "f = +-4"), ":5: 'f' = '+-4' is not a decimal number"},
        Bad{"hex", with("f = 4", "f = 0x10"), ":5: 'f' = '0x10' has trailing junk 'x10'"},
        Bad{"control", with("f = 4", "f = 4\x01"),
            ":5: 'f' = '4\\x01' has trailing junk '\\x01'"}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- Loading in a real program -------------------------------------------

class LoadingProgram : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("groundcam-load-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& text) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  static testing_support::Outcome probe(std::optional<std::string> camera) {
    return testing_support::run({RANGING_PROBE, "640", "480", "0.6", "0.2"},
                                {{"GROUNDCAM_CALIBRATION", camera}});
  }

  std::filesystem::path dir_;
};

TEST_F(LoadingProgram, FailsWithOneLineAndStatus78) {
  struct {
    std::string camera;
    std::string error;
  } const cases[] = {
      {(dir_ / "absent.cfg").string(),
       "calibration '" + (dir_ / "absent.cfg").string() +
           "': cannot open the file (No such file or directory)"},
      {dir_.string(), "calibration '" + dir_.string() + "': is a directory, not a calibration file"},
      {write("bad.cfg", with("H = 1.5", "H = 1.5.")),
       "calibration '" + (dir_ / "bad.cfg").string() +
           "':6: 'H' = '1.5.' has trailing junk '.'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.camera);
    const auto r = probe(c.camera);
    EXPECT_EQ(r.status, 78);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "groundcam: cannot load the camera parameters: " + c.error + "\n");
  }
}

TEST_F(LoadingProgram, UsesTheNamedFileOrTheBuiltInCamera) {
  const auto file = probe(write("cam.cfg", kGood));
  EXPECT_EQ(file.status, 0) << file.err;
  const auto unset = probe(std::nullopt);
  EXPECT_EQ(unset.status, 0) << unset.err;
  const auto reference = probe(std::string(REFERENCE_CAMERA));
  EXPECT_EQ(reference.status, 0) << reference.err;
  EXPECT_NE(file.out, unset.out);
  EXPECT_EQ(unset.out, reference.out);
}

}  // namespace
