// Loading gradekit in a real program: a program linked to it alone gets the
// camera parameters through groundcam and its own Model, or ends at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "fifo.h"
#include "gradekit/gradekit.h"
#include "process.h"

namespace {

std::string camera(const char* name) { return std::string(TEST_CAMERAS "/") + name; }

testing_support::Outcome probe(const std::string& camera_file, const char* x = "800",
                               const char* y = "100") {
  return testing_support::run({GRADEKIT_PROBE, x, y, "0.6", "0.2"},
                              {{"GROUNDCAM_CALIBRATION", camera_file}});
}

class FailingLoad : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("gradekit-load-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

// groundcam is loaded first and reports the failure; the program stops there
// with one line and the configuration-error status, printing nothing else.
TEST_F(FailingLoad, EndsTheProgramWithOneLine) {
  const std::string malformed = (dir_ / "bad.cfg").string();
  std::ofstream(malformed) << "u0 = 640\nv0 = 480\ndx = 0.003\ndy = 0.003\nf = four\n";
  const std::string absent = (dir_ / "absent.cfg").string();
  for (const std::string& file : {malformed, absent}) {
    SCOPED_TRACE(file);
    const auto r = probe(file);
    EXPECT_EQ(r.status, 78);
    EXPECT_EQ(r.out, "");
    const auto lines = testing_support::lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(lines[0].rfind(
                  "groundcam: cannot load the camera parameters: calibration '" + file + "'", 0),
              0u)
        << lines[0];
  }
}

std::string printed(double k, double alpha, double beta) {
  char text[96];
  std::snprintf(text, sizeof text, "%.17g %.17g %.17g\n", k, alpha, beta);
  return text;
}

TEST(LoadedProgram, ComputesWithTheCameraOfItsCalibrationFile) {
  const auto worked = probe(camera("worked-example.cfg"));
  EXPECT_EQ(worked.status, 0) << worked.err;
  EXPECT_EQ(worked.out, printed(gradekit::get_k(0.6, 0.2, 800, 100), 0.6, 0.2));

  // Other pixel pitch and principal point: another ground point, another
  // slope, and the angles of that file.
  const auto other = probe(camera("gradekit-nonsquare.cfg"));
  EXPECT_EQ(other.status, 0) << other.err;
  double k = 0, alpha = 0, beta = 0;
  ASSERT_EQ(std::sscanf(other.out.c_str(), "%lf %lf %lf", &k, &alpha, &beta), 3) << other.out;
  EXPECT_NE(k, gradekit::get_k(0.6, 0.2, 800, 100));
  EXPECT_EQ(alpha, 1.05);
  EXPECT_EQ(beta, 0.7);
}

// groundcam and gradekit each build a Model as they load, from one read of
// the calibration: a FIFO written once serves both, and both hold its camera.
class SharedLoad : public FailingLoad {};

TEST_F(SharedLoad, BothLibrariesShareOneReadOfAFifo) {
  std::ifstream in(camera("gradekit-nonsquare.cfg"));
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  const testing_support::OneShotFifo fifo((dir_ / "camera.fifo").string(), text);
  const auto r = testing_support::run({GRADEKIT_PROBE, "800", "100", "0.6", "0.2"},
                                      {{"GROUNDCAM_CALIBRATION", fifo.path()}},
                                      std::chrono::seconds(10));
  ASSERT_FALSE(r.timed_out) << "the second library waited for a second writer";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, probe(camera("gradekit-nonsquare.cfg")).out);
}

// A pixel on the horizon row of the loaded camera fails in calc_distance;
// get_k passes that error on unchanged.
TEST(LoadedProgram, PassesOnTheErrorOfTheRangingChain) {
  const auto r = probe(camera("horizon-row.cfg"), "800", "703.53515684535216");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out.rfind("domain_error: division by zero", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("horizon row"), std::string::npos) << r.out;
}

}  // namespace
