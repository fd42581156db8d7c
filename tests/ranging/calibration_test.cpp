// The calibration file reader and what a program sees when loading fails.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <optional>
#include <ostream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "fifo.h"
#include "groundcam/groundcam.h"
#include "model/model.h"
#include "process.h"

namespace {

const std::string kGood =
    "u0 = 640\nv0 = 480\ndx = 0.003\ndy = 0.003\nf = 4\nH = 1.5\n"
    "alpha = 0.6\nbeta = 0.2\n";

// Compares exactly, without a tolerance, so the reader must round each decimal to the same double
// as the compiler does for the literal. Non-fatal checks let one run show every field that
// differs.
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
  // The last line has no line end, and its comment follows a value directly, so the end of the
  // text must close a line as well. The numbers 4., .003, 3e-3 and +1.5e0 cover the decimal forms
  // that must read as 4, 0.003, 0.003 and 1.5.
  const std::string text =
      "# my camera\r\n\r\n  beta=0.2  # last one first\r\nalpha =0.6\r\n"
      "\tH = +1.5e0\r\nf = 4.\r\ndy = 3e-3\r\ndx = .003\r\nv0 = 480\r\n"
      "u0 = 640 # principal column";
  expect_values(Model::from_text(text, "cam.cfg"), 640, 480, 0.003, 0.003, 4,
                1.5, 0.6, 0.2);
}

// A zero focal length is a well-formed number, so reading succeeds. The division by zero is
// reported later, when a pixel is computed.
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
  // Comparing the file with the built-in camera alone would still pass if both changed together;
  // the literals pin the values themselves.
  expect_values(built_in, 640, 480, 0.003, 0.003, 6, 600, 1.19, 1.048);
}

// The process's libraries were loaded with worked-example.cfg; the file is
// not read again, whatever the variable names now.
TEST(CalibrationFile, EveryDefaultModelOfTheProcessHasTheValuesOfTheOneRead) {
  const char* loaded = std::getenv(Model::kCalibrationVariable);
  ASSERT_NE(loaded, nullptr);
  // Copied because the setenv and unsetenv calls below may invalidate the pointer that getenv
  // returned.
  const std::string loaded_file = loaded;
  // The cast gives both list elements the type const char*; a bare nullptr would leave the loop's
  // list without a common type.
  for (const char* now : {REFERENCE_CAMERA, static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(now != nullptr ? now : "variable unset");
    if (now != nullptr) {
      setenv(Model::kCalibrationVariable, now, 1);
    } else {
      unsetenv(Model::kCalibrationVariable);
    }
    // These are the worked example's f = 4 and H = 1.5. Reading again would give the reference
    // camera's f = 6 and H = 600 in both rounds, so a second read cannot go unnoticed.
    expect_values(Model(), 640, 480, 0.003, 0.003, 4, 1.5, 0.6, 0.2);
    EXPECT_EQ(Model().alpha, groundcam::model.alpha);
  }
  // Puts the variable back for later tests in this process. The checks inside the loop are
  // non-fatal, so a mismatch there still reaches this line.
  setenv(Model::kCalibrationVariable, loaded_file.c_str(), 1);
}

// One rejected text. The field what also becomes the test's name suffix, so it must be unique in
// the table and hold only letters, digits and underscores.
struct Bad {
  const char* what;
  std::string text;
  std::string message;  // the whole message after "calibration 'cam.cfg'"
};

// Found by GoogleTest through argument-dependent lookup, so that a failing case is shown by its
// short name and not by its whole contents.
void PrintTo(const Bad& c, std::ostream* os) { *os << c.what; }

class BadCalibration : public testing::TestWithParam<Bad> {};

TEST_P(BadCalibration, NamesTheFileTheLineAndTheName) {
  const Bad& c = GetParam();
  try {
    // The name is passed with its quotes already on, and the expected message has them just once:
    // from_text puts the name into the message as given.
    Model::from_text(c.text, "'cam.cfg'");
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    // Compares the whole message, so a change of wording, of line number or of the list of
    // accepted names must be made in the table too.
    EXPECT_EQ(std::string(e.what()), "calibration 'cam.cfg'" + c.message);
  }
}

// Replaces the first occurrence of from in the good text. It must occur there: otherwise find
// gives npos and replace throws std::out_of_range, which for the table below happens while the
// tests are being registered.
std::string with(const std::string& from, const std::string& to) {
  std::string t = kGood;
  t.replace(t.find(from), from.size(), to);
  return t;
}

// An expected message starts with ":N:" when line N is at fault and with ": " when the text as a
// whole is, as for a missing name. The limit cases count bytes: f, 77 times y and a two-byte
// character make 1 + 77 + 2 = 80 and are quoted whole, while with 78 times y the character would
// end at byte 81, so the quote stops at 79.
INSTANTIATE_TEST_SUITE_P(
    Table, BadCalibration,
    testing::Values(
        Bad{"unknown", kGood + "gamma = 1\n",
            ":9: unknown name 'gamma' (expected u0, v0, dx, dy, f, H, alpha, beta; optional width, height, x0, y0, depression, bearing, roll, lens, k1, k2, p1, p2, k3, k4, k5, k6)"},
        Bad{"case", with("H = 1.5", "h = 1.5"),
            ":6: unknown name 'h' (expected u0, v0, dx, dy, f, H, alpha, beta; optional width, height, x0, y0, depression, bearing, roll, lens, k1, k2, p1, p2, k3, k4, k5, k6)"},
        Bad{"twice", kGood + "\nf = 5\n", ":10: 'f' is set twice (first on line 5)"},
        Bad{"missing", with("dy = 0.003\n", ""), ": 'dy' is missing (no line sets it)"},
        Bad{"empty", "", ": 'u0' is missing (no line sets it)"},
        Bad{"no_equals", with("f = 4", "f 4"), ":5: expected 'name = value', found 'f 4'"},
        Bad{"no_value", with("f = 4", "f = # later"), ":5: 'f' has no value"},
        Bad{"no_name", with("f = 4", "= 4"),
            ":5: unknown name '' (expected u0, v0, dx, dy, f, H, alpha, beta; optional width, height, x0, y0, depression, bearing, roll, lens, k1, k2, p1, p2, k3, k4, k5, k6)"},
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
            ":5: 'f' = '4\\x01' has trailing junk '\\x01'"},
        // Only the first 80 characters of a long piece are quoted, an escape
        // counting as its four and never cut, nor a UTF-8 character.
        Bad{"long_junk", with("f = 4", "f = 4" + std::string(300, 'x')),
            ":5: 'f' = '4" + std::string(79, 'x') + "'... has trailing junk '" +
                std::string(80, 'x') + "'..."},
        Bad{"long_control_line", with("f = 4", std::string(300, '\x01')),
            ":5: expected 'name = value', found '" + [] {
              // Each control byte is quoted as four characters, so the limit of 80 leaves room for
              // 80 / 4 = 20 of the 300 bytes.
              std::string e;
              for (int i = 0; i < 20; ++i) e += "\\x01";
              return e;
            }() + "'..."},
        Bad{"exactly_the_limit", with("f = 4", "f" + std::string(77, 'y') + "\xc3\xa9 = 1"),
            ":5: unknown name 'f" + std::string(77, 'y') + "\xc3\xa9' (expected u0, v0, dx, dy, f, "
            "H, alpha, beta; optional width, height, x0, y0, depression, bearing, roll, lens, k1, "
            "k2, p1, p2, k3, k4, k5, k6)"},
        // A pose in degrees is checked in degrees, on its line.
        Bad{"bearing_minus_180", with("alpha = 0.6\nbeta = 0.2\n", "depression = 30\nbearing = -180\n"),
            ":8: 'bearing' = -180 degrees is outside -180 (exclusive) to 180: the same "
            "direction is bearing = 180"},
        Bad{"bearing_above_180", with("alpha = 0.6\nbeta = 0.2\n", "bearing = 270\ndepression = 30\n"),
            ":7: 'bearing' = 270 degrees is outside -180 (exclusive) to 180"},
        Bad{"depression_95", with("alpha = 0.6\nbeta = 0.2\n", "depression = 95\nbearing = 20\n"),
            ":7: 'depression' = 95 degrees is outside -90 to 90: the optical axis's angle "
            "below the horizontal runs from -90 (straight up) to 90 (straight down)"},
        // Straight down is a camera, but not one the tilt angles hold.
        Bad{"depression_90", with("alpha = 0.6\nbeta = 0.2\n", "depression = 90\nbearing = 20\n"),
            ": the tilt angles alpha, beta cannot express depression 90 degrees (only 0 to 90 "
            "exclusive); groundcam::Camera::from_file reads the file as it is"},
        // What the tilt angles cannot hold, and where it can be read.
        Bad{"bearing_zero", with("alpha = 0.6\nbeta = 0.2\n", "depression = 30\nbearing = 0\n"),
            ": the tilt angles alpha, beta cannot express bearing 0 degrees (only between -90 "
            "and 90 degrees, not 0); groundcam::Camera::from_file reads the file as it is"},
        Bad{"cut_inside_would_split_a_character",
            with("f = 4", "f" + std::string(78, 'y') + "\xc3\xa9 = 1"),
            ":5: unknown name 'f" + std::string(78, 'y') + "'... (expected u0, v0, dx, dy, f, H, "
            "alpha, beta; optional width, height, x0, y0, depression, bearing, roll, lens, k1, k2, "
            "p1, p2, k3, k4, k5, k6)"}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- Loading in a real program -------------------------------------------

class LoadingProgram : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's
    // directories.
    dir_ = std::filesystem::temp_directory_path() /
           ("groundcam-load-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A FIFO nobody writes.
  std::string fifo() {
    const auto path = dir_ / "silent.fifo";
    // The table of failures calls this twice in one row, for the path and for the message; a
    // second mkfifo on the same path would fail.
    if (!std::filesystem::exists(path)) {
      EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    }
    return path.string();
  }

  // The quote expected for a long run of control bytes: 20 escapes of four characters, which fill
  // the limit of 80.
  static std::string control_quote() {
    std::string q;
    for (int i = 0; i < 20; ++i) q += "\\x01";
    return q;
  }

  std::string write(const std::string& name, const std::string& text) {
    const auto path = dir_ / name;
    // Binary mode keeps the bytes as given. The temporary stream is closed at the end of this
    // statement, so the file is complete before a probe opens it.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  // Loading ends quickly or the test fails: a hang is killed at the limit.
  static testing_support::Outcome probe(std::optional<std::string> camera) {
    // Pixel and angles are the same for every run, so outputs differ only through the camera that
    // was loaded. An empty optional runs the program with the variable unset.
    auto r = testing_support::run({RANGING_PROBE, "640", "480", "0.6", "0.2"},
                                  {{"GROUNDCAM_CALIBRATION", camera}},
                                  std::chrono::seconds(10));
    EXPECT_FALSE(r.timed_out) << "loading " << camera.value_or("no file") << " hung";
    return r;
  }

  std::filesystem::path dir_;
};

// The rows create their files while the array is being built, before the first probe starts. The 2
// MiB of # in huge.cfg are a harmless comment, so only the size can refuse it; control.cfg is
// exactly 1 MiB, which the size limit still admits, so it gets as far as the line parser.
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
      // Not regular files: refused at once, nothing waits or reads on.
      {fifo(), "calibration '" + fifo() + "': is a FIFO with no writer (nothing came within 0.5 s)"},
      {"/dev/zero", "calibration '/dev/zero': is a device, not a calibration file"},
      {"/dev/urandom", "calibration '/dev/urandom': is a device, not a calibration file"},
      {write("huge.cfg", kGood + std::string(2 << 20, '#')),
       "calibration '" + (dir_ / "huge.cfg").string() + "': is larger than 1 MiB (" +
           std::to_string(kGood.size() + (2 << 20)) + " bytes)"},
      // A line of control bytes as long as a file may be: a short quote.
      {write("control.cfg", std::string(1 << 20, '\x01')),
       "calibration '" + (dir_ / "control.cfg").string() +
           "':1: expected 'name = value', found '" + control_quote() + "'..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.camera);
    const auto r = probe(c.camera);
    // Differs from status 1, with which the probe reports an error of the calculation itself, so a
    // camera that fails to load can be told from a pixel that has no result.
    EXPECT_EQ(r.status, 78);
    EXPECT_EQ(r.out, "");
    // Bounds the text even for the 1 MiB line of control bytes, which must not be echoed in full.
    EXPECT_LT(r.err.size(), 1024u);
    EXPECT_EQ(r.err, "groundcam: cannot load the camera parameters: " + c.error + "\n");
  }
}

// A FIFO written once: with both libraries that is the test in gradekit's
// load tests; here one library gets the camera from it.
TEST_F(LoadingProgram, AcceptsAByteOrderMarkAndAFifoWithAWriter) {
  const auto file = probe(write("cam.cfg", kGood));
  // Fatal, because the runs below are compared with this output and would prove nothing without
  // it.
  ASSERT_EQ(file.status, 0) << file.err;
  // The three bytes of the mark stand directly before u0; unless they are skipped they become part
  // of the first name, which is then unknown.
  const auto marked = probe(write("bom.cfg", "\xef\xbb\xbf" + kGood));
  EXPECT_EQ(marked.status, 0) << marked.err;
  EXPECT_EQ(marked.out, file.out);
  // A named object, so that the FIFO and its writer last until the probe has finished reading.
  const testing_support::OneShotFifo fed((dir_ / "fed.fifo").string(), kGood);
  const auto piped = probe(fed.path());
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, file.out);
}

TEST_F(LoadingProgram, UsesTheNamedFileOrTheBuiltInCamera) {
  const auto file = probe(write("cam.cfg", kGood));
  EXPECT_EQ(file.status, 0) << file.err;
  const auto unset = probe(std::nullopt);
  EXPECT_EQ(unset.status, 0) << unset.err;
  const auto reference = probe(std::string(REFERENCE_CAMERA));
  EXPECT_EQ(reference.status, 0) << reference.err;
  // The probed pixel (640, 480) is the principal pixel of both cameras, so the focal length and
  // pixel sizes drop out; the outputs differ through the height, 1.5 against 600.
  EXPECT_NE(file.out, unset.out);
  EXPECT_EQ(unset.out, reference.out);
}

}  // namespace
