// groundcam-track as a user runs it: rows piped in one frame at a time come
// out before the input ends; the bundled sample; bad rows reported with
// their line while the stream goes on; command-line and file errors with
// their exit status.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "traffic.h"

namespace {

namespace fs = std::filesystem;
using testing_support::lines;
using testing_support::run;

// Runs the tracker's executable as a child process and checks what a caller sees of it: standard
// output, standard error, exit status and the files it writes. Most tests hand a complete command
// to run and inspect the collected result; the frame-by-frame test uses Piped instead, because it
// has to look at the output while the input is still open. The paths of the program and the source
// tree come from build macros, so bundled data is read in place, while the tests' own files go to
// the framework's temporary directory under fixed names.
const std::string kProgram = TRACK_PROGRAM;
const std::string kSource = SOURCE_DIR;
const std::string kReference = kSource + "/data/reference-camera.cfg";
constexpr std::chrono::milliseconds kLimit{20000};

// Names are fixed, so a file left by an earlier run is still there: a test that needs it absent
// removes it first or uses a name that no test writes.
std::string temp(const std::string& name) {
  return (fs::path(testing::TempDir()) / ("program-" + name)).string();
}

// Binary mode keeps the bytes as given. The stream is a temporary, closed at the end of the
// statement, so the text is on disk before a child process opens the file.
void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The program with its standard input and output on pipes.
class Piped {
 public:
  // If a pipe cannot be made, pid_ stays -1 and started() reports it.
  explicit Piped(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    // The child also closes the far ends of both pipes: holding the write end of its own standard
    // input, it would never see that input end.
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      // execv wants a null-terminated array of pointers; they borrow from args, which outlives the
      // call. If execv returns, the program could not be run, and finish gives 127.
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The parent has just closed its copies of the child's ends. With the output's write end still
    // open here, read_lines would never see end of file after the child exits.
    to_ = in[1];
    from_ = out[0];
  }
  // Also runs when a failed ASSERT leaves the test early: a child that finish has not collected is
  // killed, then waited for so that no zombie stays behind.
  ~Piped() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Tells only that the fork succeeded; the exec happens later, in the child.
  bool started() const { return pid_ > 0; }
  // ASSERT_EQ needs a function returning void, and a failure leaves send alone, not the test that
  // called it.
  void send(const std::string& text) { ASSERT_EQ(::write(to_, text.data(), text.size()), static_cast<ssize_t>(text.size())); }
  // Reads until the output holds `count` lines or 10 s pass.
  std::size_t read_lines(std::size_t count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The count is over all output since the start, not since the last call, so callers pass
    // running totals.
    while (static_cast<std::size_t>(std::count(got_.begin(), got_.end(), '\n')) < count &&
           std::chrono::steady_clock::now() < end) {
      pollfd p{from_, POLLIN, 0};
      // A timeout and an interrupted poll both go back to the loop's test; the 100 ms wait keeps
      // the deadline checked while the program is silent.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(from_, buf, sizeof buf);
      // Zero is the end of the output: no more lines can come, so waiting out the deadline would
      // gain nothing.
      if (n <= 0) break;
      got_.append(buf, static_cast<std::size_t>(n));
    }
    return static_cast<std::size_t>(std::count(got_.begin(), got_.end(), '\n'));
  }
  // Closing the input is what tells the program to end. The output is drained before waitpid,
  // since a child blocked on a full pipe would never exit.
  int finish() {
    ::close(to_);
    // Marks the descriptor as closed, so that the destructor does not close a number that may
    // since belong to another file.
    to_ = -1;
    // The largest size_t, a count never reached, so this reads to end of file or to the 10 s
    // limit.
    read_lines(static_cast<std::size_t>(-1));
    int status = 0;
    ::waitpid(pid_, &status, 0);
    waited_ = true;
    // A child ended by a signal gives -1, which no expected exit status equals.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& output() const { return got_; }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  bool waited_ = false;
  std::string got_;
};

// SIGPIPE is ignored so that a program that dies early makes the write in send fail, and the test
// report it, instead of killing the test process.
TEST(Program, RowsPipedFrameByFrameComeOutBeforeTheInputEnds) {
  ::signal(SIGPIPE, SIG_IGN);
  const auto cam = groundcam::Camera::from_file(kReference);
  const auto rows = traffic::rows(cam, {{1, false, 900, -100, -1.2, 0, 0, 0, 0, 300, 1, 40, 30, 80},
                                        {2, false, 1200, -300, 2.0, 0, 0, 0, 0, 150, 1, 40, 30, 80}},
                                  25, 0.5, 4);
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, std::vector<std::string>{"--smooth-lag", "5"}}) {
    std::vector<std::string> args{kProgram, "--calibration", kReference, "--fps", "25"};
    args.insert(args.end(), extra.begin(), extra.end());
    Piped p(args);
    ASSERT_TRUE(p.started());
    // sent is raised only after the check, so it counts the rows of earlier frames. With two rows
    // in the first frame, sending the second must bring out 1 + 2 = 3 lines.
    std::size_t sent = 0, frames = 0;
    for (std::size_t i = 0; i < rows.size();) {
      std::vector<traffic::Row> frame;
      const int f = rows[i].frame;
      while (i < rows.size() && rows[i].frame == f) frame.push_back(rows[i++]);
      p.send(traffic::mot(frame));
      ++frames;
      if (extra.empty() && frames > 1) {
        // The header and every row of the frames before this one.
        EXPECT_EQ(p.read_lines(1 + sent), 1 + sent) << "frame " << f;
      }
      sent += frame.size();
    }
    // Half is a loose bound, as the last rows of each track are still held back. The check has to
    // come before finish, which releases them all.
    if (!extra.empty()) {
      // Smoothed over 5 later rows: most rows are out before the end.
      EXPECT_GE(p.read_lines(1 + sent / 2), 1 + sent / 2);
    }
    EXPECT_EQ(p.finish(), 0);
    EXPECT_EQ(lines(p.output()).size(), 1 + rows.size());
  }
}

TEST(Program, TheBundledSampleGivesItsSpeeds) {
  const auto out = run({kProgram, kSource + "/data/sample-detections.csv", "--calibration",
                        kReference, "--fps", "25", "--pixel-sigma", "0.5", "--smooth"},
                       {}, kLimit);
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.err, "");
  const auto got = lines(out.out);
  ASSERT_EQ(got[0],
            "frame,id,bb_left,bb_top,bb_width,bb_height,conf,x,y,z,sigma_major,sigma_minor,"
            "ellipse_angle,track_x,track_y,vx,vy,speed,speed_sigma,heading,heading_sigma");
  // The sample has no header line, so the output is longer by exactly its own.
  EXPECT_EQ(got.size(), 1 + lines(read(kSource + "/data/sample-detections.csv")).size());
  // The sample's walkers, cyclist, car and van (cm/s).
  const std::map<int, double> speed{{1, 140}, {2, 120}, {3, 520}, {4, 850}, {5, 1100}};
  // Sum and count of the speeds for each id; a new entry starts at zero for both.
  std::map<int, std::pair<double, int>> mean;
  for (std::size_t i = 1; i < got.size(); ++i) {
    std::vector<std::string> f;
    std::stringstream s(got[i]);
    for (std::string v; std::getline(s, v, ',');) f.push_back(v);
    auto& m = mean[std::stoi(f[1])];
    // Column 17 is speed. std::stod throws on an empty field, so every row must have one, a
    // track's first row included.
    m.first += std::stod(f[17]);
    ++m.second;
  }
  // speed.at throws on an id the sample should not have. The tolerance is 1 %: 11 cm/s for the
  // van's 1100.
  for (const auto& [id, m] : mean) EXPECT_NEAR(m.first / m.second, speed.at(id), 0.01 * speed.at(id)) << id;
}

// A calibration that states its ground unit gives the speeds in km/h too:
// the same speeds, times 3.6 metres per unit.
TEST(Program, AKnownGroundUnitAddsKilometresPerHour) {
  const std::string cm = temp("cm.cfg");
  write(cm, read(kReference) + "unit = cm\n");
  const auto out = run({kProgram, kSource + "/data/sample-detections.csv", "--calibration", cm,
                        "--fps", "25", "--smooth"},
                       {}, kLimit);
  ASSERT_EQ(out.status, 0) << out.err;
  const auto got = lines(out.out);
  ASSERT_EQ(got[0],
            "frame,id,bb_left,bb_top,bb_width,bb_height,conf,x,y,z,sigma_major,sigma_minor,"
            "ellipse_angle,track_x,track_y,vx,vy,speed,speed_sigma,heading,heading_sigma,speed_kmh,"
            "speed_kmh_sigma");
  int checked = 0;
  for (std::size_t i = 1; i < got.size(); ++i) {
    std::vector<std::string> f;
    std::stringstream s(got[i]);
    for (std::string v; std::getline(s, v, ',');) f.push_back(v);
    // getline yields no field after a final comma, so 23 fields also means that the last column is
    // filled.
    ASSERT_EQ(f.size(), 23u) << got[i];
    if (f[17].empty() || f[21].empty()) continue;
    // One cm/s is 0.01 x 3.6 = 0.036 km/h, so 1100 becomes 39.6. The absolute 1e-9 keeps the
    // tolerance above zero for speeds near zero.
    EXPECT_NEAR(std::stod(f[21]), std::stod(f[17]) * 0.036, 1e-9 * std::stod(f[17]) + 1e-9);
    EXPECT_NEAR(std::stod(f[22]), std::stod(f[18]) * 0.036, 1e-9 * std::stod(f[18]) + 1e-9);
    ++checked;
  }
  // Guards against passing because the loop skipped nearly every row.
  EXPECT_GT(checked, 100);
}

TEST(Program, BadRowsAreReportedWithTheirLineAndTheStreamGoesOn) {
  const std::string in = temp("bad.csv");
  write(in, "time,id,col,row\n0,1,640,700\n0.1,1,nan,700\n0.1,1,643,698\n0.2,1,645,-4000\n"
            "0.2,x,640,700\n0.3,1,648,695\n");
  const auto out = run({kProgram, in, "--calibration", kReference}, {}, kLimit);
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(lines(out.out).size(), 4u);  // the header, three good rows
  const auto err = lines(out.err);
  ASSERT_EQ(err.size(), 4u) << out.err;
  EXPECT_NE(err[0].find("line 3: col 'nan' is not a finite number"), std::string::npos) << err[0];
  EXPECT_NE(out.err.find("line 5: pixel (col 645, row -4000) does not see the ground"),
            std::string::npos) << out.err;
  EXPECT_NE(out.err.find("line 6: id 'x' is not a whole number"), std::string::npos) << out.err;
  EXPECT_EQ(err[3], "groundcam-track: 3 bad rows skipped");
}

TEST(Program, RefusalsEndWithTheirStatusAndOneLine) {
  const std::string sample = kSource + "/data/sample-detections.csv";
  const std::string headless = temp("header.csv");
  write(headless, "when,who,where\n1,2,3\n");
  const std::string target = temp("kept.csv");
  // Known old content, to show below that a failed run leaves the output file alone.
  write(target, "old\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  for (const Case& c : std::vector<Case>{
           {{"--fps", "25", "--anchor", "top"}, 2, "anchor 'top'"},
           {{"--fps", "25", "--smooth", "--smooth-lag", "3"}, 2, "do not go together"},
           {{"--fps", "0"}, 2, "--fps = 0"},
           {{"--fps", "25", "--pixel-sigma", "-1"}, 2, "--pixel-sigma = -1"},
           {{"--fps", "25", "--turn", "-0.5"}, 2, "--turn = -0.5"},
           {{"--fps", "25", "--bogus"}, 2, "bogus"},
           {{}, 1, "give the frame rate"},
           {{"--fps", "25", "--calibration", temp("no-such.cfg")}, 78, "cannot open"},
       }) {
    std::vector<std::string> argv{kProgram, sample};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // The environment names a good calibration, so the last case can fail to open one only if
    // --calibration takes precedence over it.
    const auto out = run(argv, {{"GROUNDCAM_CALIBRATION", kReference}}, kLimit);
    EXPECT_EQ(out.status, c.status) << out.err;
    EXPECT_EQ(lines(out.err).size(), 1u) << out.err;
    EXPECT_NE(out.err.find(c.says), std::string::npos) << out.err;
  }
  // Input that cannot be read: nothing replaces the output file.
  for (const std::string& in : {headless, temp("missing.csv")}) {
    const auto out = run({kProgram, in, "--fps", "25", "-o", target}, {}, kLimit);
    EXPECT_EQ(out.status, 1) << out.err;
    EXPECT_EQ(read(target), "old\n");
  }
  const auto folder = run({kProgram, sample, "--fps", "25", "-o", testing::TempDir()}, {}, kLimit);
  EXPECT_EQ(folder.status, 4) << folder.err;
  // The same target is replaced once the input is good, so the earlier runs did not spare it
  // merely because it could not be written.
  const auto written = run({kProgram, sample, "--fps", "25", "-o", target}, {}, kLimit);
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(lines(read(target)).size(), 1 + lines(read(sample)).size());
  const auto help = run({kProgram, "--help"}, {}, kLimit);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Exit status:"), std::string::npos);
}

// With a site on the map, each track as a GeoJSON line; without one, the
// program says so before reading anything.
TEST(Program, TracksOnTheMapNeedASite) {
  const std::string sample = kSource + "/data/sample-detections.csv";
  const std::string geojson = temp("tracks.geojson");
  // Removes an earlier run's file, so that whatever is read below was written by this run.
  std::remove(geojson.c_str());
  const auto out = run({kProgram, sample, "--calibration", kSource + "/data/sample-site.cfg",
                        "--fps", "25", "--smooth", "--geojson", geojson},
                       {}, kLimit);
  ASSERT_EQ(out.status, 0) << out.err;
  const std::string text = read(geojson);
  std::size_t features = 0, lines_ = 0;
  // The closing quote in the pattern keeps a FeatureCollection from being counted as a feature.
  for (std::size_t at = text.find("\"type\":\"Feature\""); at != std::string::npos;
       at = text.find("\"type\":\"Feature\"", at + 1)) {
    ++features;
  }
  for (std::size_t at = text.find("\"LineString\""); at != std::string::npos;
       at = text.find("\"LineString\"", at + 1)) {
    ++lines_;
  }
  EXPECT_EQ(features, 5u);
  EXPECT_EQ(lines_, 5u);
  // The sample site is the reference camera in metres near 47.38 N, 8.54 E;
  // the van's median speed 11 m/s.
  EXPECT_NE(text.find("[8.54"), std::string::npos);
  // The van is the last feature, hence rfind. The key with its quotes and colon is 15 characters
  // long, and std::stod stops at the first character after the number.
  const std::size_t van = text.rfind("\"median_speed\":");
  ASSERT_NE(van, std::string::npos);
  EXPECT_NEAR(std::stod(text.substr(van + 15)), 11.0, 0.11) << text.substr(van, 40);
  const auto none = run({kProgram, sample, "--calibration", kReference, "--fps", "25",
                         "--geojson", geojson}, {}, kLimit);
  EXPECT_EQ(none.status, 78);
  EXPECT_NE(none.err.find("has no site"), std::string::npos) << none.err;
}

// The committed sample is what its generator writes.
TEST(Program, TheCommittedSampleIsTheGeneratorsOutput) {
  // Compared byte for byte, so a change to the generator or to the reference calibration that
  // alters one digit calls for a new sample.
  const std::string fresh = temp("sample.csv");
  const auto out = run({SAMPLE_WRITER, kReference, fresh}, {}, kLimit);
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(read(fresh), read(kSource + "/data/sample-detections.csv"))
      << "regenerate it: cmake --build --preset release --target sample-detections";
}

}  // namespace
