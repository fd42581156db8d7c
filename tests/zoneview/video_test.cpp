// zoneview --video on a short video written here: the zone on every frame,
// a broken frame skipped and counted, and the inputs it must refuse before
// writing anything.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "zoneview_support.h"

namespace {

using testing_support::lines;
using testing_support::run;
using namespace zoneview_test;

constexpr int kFrames = 24;
constexpr int kBroken = 10;  // the frame whose data is spoilt

// `frames` frames of the sample scene as MJPG in AVI, at `fps`; the JPEG
// data of each frame in `broken` overwritten after its first bytes, so that
// it does not decode.
std::string write_video(const Scratch& scratch, const std::string& name, int frames,
                        const std::vector<int>& broken, double fps = 12) {
  const std::string path = scratch.path(name);
  {
    cv::VideoWriter w(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps,
                      cv::Size(1280, 960));
    EXPECT_TRUE(w.isOpened());
    const cv::Mat scene = cv::imread(kSampleScene);
    for (int i = 0; i < frames; ++i) w.write(scene);
  }
  std::string bytes = read_file(path);
  for (const int spoilt : broken) {
    // Frame chunks: "00dc", a 4-byte size, then the JPEG's start marker.
    std::size_t at = 0;
    for (int k = 0; k <= spoilt && at != std::string::npos;) {
      at = bytes.find("00dc", at + 1);
      if (at != std::string::npos && bytes.compare(at + 8, 2, "\xff\xd8") == 0) ++k;
    }
    EXPECT_NE(at, std::string::npos);
    for (std::size_t j = at + 8 + 200; j < at + 8 + 20000 && j < bytes.size(); ++j) {
      bytes[j] = static_cast<char>(j * 7);
    }
  }
  return scratch.write(name, bytes);
}

// kFrames frames, frame kBroken spoilt.
std::string write_video(const Scratch& scratch) {
  return write_video(scratch, "in.avi", kFrames, {kBroken});
}

// The names in a folder, sorted; a temporary file left behind shows here.
std::vector<std::string> listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Video, EveryFrameIsMarkedAndTheBrokenOneSkipped) {
  Scratch scratch;
  const std::string in = write_video(scratch);
  // What each frame must look like: the photo marked with the same zone.
  const auto zone = scratch.write("zone.txt", "zone red 922,0 1162,0 1162,-480 922,-480\n");
  const auto want_file = scratch.path("want.png");
  const auto photo = run({kZoneview, "--no-window", "--zone-file", zone, "--save", want_file});
  ASSERT_EQ(photo.status, 0) << photo.err;
  const cv::Mat want = cv::imread(want_file);
  cv::Mat outline;
  cv::inRange(want, cv::Scalar(0, 0, 255), cv::Scalar(0, 0, 255), outline);
  ASSERT_GT(cv::countNonZero(outline), 1000);

  const std::string out = scratch.path("out.avi");
  const auto o = run({kZoneview, "--video", in, "--no-window", "--save", out});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("frame " + std::to_string(kBroken) + " is broken: skipped"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find(std::to_string(kFrames - 1) + " frames marked, 1 broken frame skipped"),
            std::string::npos)
      << o.err;
  // Not a terminal: the progress comes as whole lines, the last at the end.
  EXPECT_NE(o.err.find("zoneview: frame " + std::to_string(kFrames - 1) + " of " +
                       std::to_string(kFrames) + " ("),
            std::string::npos)
      << o.err;
  EXPECT_EQ(o.err.find('\r'), std::string::npos) << "no in-place updates off a terminal";

  cv::VideoCapture marked(out, cv::CAP_FFMPEG);
  ASSERT_TRUE(marked.isOpened());
  int frames = 0;
  for (cv::Mat frame; marked.read(frame); ++frames) {
    SCOPED_TRACE("frame " + std::to_string(frames));
    ASSERT_EQ(frame.size(), want.size());
    // Twice through JPEG: close to the marked photo, and red on its outline.
    cv::Mat diff;
    cv::absdiff(frame, want, diff);
    EXPECT_LT(cv::mean(diff)[0], 6.0);
    int red = 0;
    for (int r = 0; r < want.rows; ++r)
      for (int c = 0; c < want.cols; ++c)
        if (outline.at<uchar>(r, c) != 0) {
          const cv::Vec3b p = frame.at<cv::Vec3b>(r, c);
          red += p[2] > 150 && p[1] < 110 && p[0] < 110;
        }
    EXPECT_GT(red, cv::countNonZero(outline) * 9 / 10);
  }
  EXPECT_EQ(frames, kFrames - 1);
}

// On a terminal the progress line is rewritten in place. script(1) (Debian's
// bsdutils, always installed) gives the program one.
TEST(Video, ProgressUpdatesInPlaceOnATerminal) {
  Scratch scratch;
  const std::string in = write_video(scratch);
  const std::string script = "/usr/bin/script";
  ASSERT_EQ(access(script.c_str(), X_OK), 0) << "script(1) is part of bsdutils";
  const auto o = run({script, "-q", "-e", "-c",
                      "'" + kZoneview + "' --video '" + in + "' --no-window", "/dev/null"});
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  // The terminal's text: each update starts at the line's beginning and
  // clears what is left of the previous one.
  EXPECT_NE(o.out.find("\rzoneview: frame " + std::to_string(kFrames - 1) + " of " +
                       std::to_string(kFrames)),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("\x1b[K"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("1 broken frame skipped"), std::string::npos) << o.out;
}

struct BadRun {
  const char* name;
  std::vector<std::string> args;  // after zoneview --no-window; IN and OUT replaced
  int status;
  std::string message;
};

void PrintTo(const BadRun& b, std::ostream* os) { *os << b.name; }

class VideoRefused : public testing::TestWithParam<BadRun> {};

TEST_P(VideoRefused, MessageStatusAndNoOutput) {
  const BadRun& b = GetParam();
  Scratch scratch;
  const std::string text = scratch.write("notes.avi", "not a video, only words\n");
  std::filesystem::create_directories(scratch.path("out"));
  std::vector<std::string> argv = {kZoneview, "--no-window"};
  for (const std::string& a : b.args) {
    argv.push_back(a == "TEXT"  ? text
                   : a == "IN"  ? std::string(kSampleScene)
                   : a == "OUT" ? scratch.path("out/marked.avi")
                                : a);
  }
  const auto o = run(argv);
  EXPECT_EQ(o.status, b.status);
  EXPECT_EQ(o.out, "");
  const auto err = lines(o.err);
  ASSERT_EQ(err.size(), 1u) << o.err;
  EXPECT_NE(err[0].find(b.message), std::string::npos) << err[0];
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path("out"))) << "no output, no temporary file";
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, VideoRefused,
    testing::Values(
        BadRun{"text_file", {"--video", "TEXT", "--save", "OUT"}, 7, "is not a video"},
        BadRun{"missing_file", {"--video", "/nonexistent.avi", "--save", "OUT"}, 7,
               "is not a video"},
        BadRun{"unwritable_save", {"--video", "IN", "--save", "/nonexistent/dir/o.avi"}, 4,
               "cannot save the marked video"},
        BadRun{"unknown_format", {"--video", "IN", "--save", "OUT.xyz"}, 4,
               "no video format"},
        BadRun{"missing_calibration",
               {"--video", "IN", "--save", "OUT", "--calibration", "/nonexistent.cfg"}, 78,
               "cannot load the camera parameters"},
        BadRun{"with_a_photo", {"--video", "IN", "IN"}, 2, "PHOTO and --video do not go together"},
        BadRun{"with_a_top_view", {"--video", "IN", "--top-view", "OUT"}, 2,
               "--video do not go together"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Saving the marked video -------------------------------------------------

// A write that fails midway (a file size limit stands in for a full disk,
// and holds for root too) leaves the target as it was and nothing beside it,
// and says so with status 4: the encoder keeps its write errors to itself,
// so the video is read back before it replaces the target. Whether the
// limit's signal is ignored or not, the program ends the same way.
TEST(VideoSave, AWriteThatFailsMidwayLeavesTheTargetAsItWas) {
  for (const char* trap : {"trap '' XFSZ; ", ""}) {
    SCOPED_TRACE(*trap ? "SIGXFSZ ignored" : "SIGXFSZ as it is");
    Scratch scratch;
    const std::string in = write_video(scratch);
    const std::string out = scratch.write("out.avi", "the old video\n");
    const auto before = listing(scratch.path(""));
    // 1000 blocks of 512 bytes: some of the frames, not all.
    const auto o = run({"/bin/sh", "-c", std::string(trap) + "ulimit -f 1000; exec \"$0\" \"$@\"",
                        kZoneview, "--video", in, "--no-window", "--save", out});
    EXPECT_EQ(o.signal, 0) << o.err;
    EXPECT_EQ(o.status, 4) << o.err;
    EXPECT_NE(o.err.find("zoneview: cannot save the marked video to '" + out +
                         "': it reached the file size limit"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.err.find("frames marked"), std::string::npos) << "no success reported: " << o.err;
    EXPECT_EQ(read_file(out), "the old video\n");
    EXPECT_EQ(listing(scratch.path("")), before) << "a temporary file was left";
  }
}

// The target is checked before any frame is read: a folder, a FIFO or a
// device is refused at once (one line, status 4) and stays what it was; a
// symbolic link has the file it names replaced, and stays a link.
TEST(VideoSave, TargetsAreCheckedFirstAndLinksFollowed) {
  namespace fs = std::filesystem;
  struct Target {
    const char* name;
    void (*make)(const Scratch&);  // makes "out.avi" (and what it names)
    const char* refused;           // in the one line; null: saved
  };
  const Target targets[] = {
      {"folder", [](const Scratch& s) { fs::create_directory(s.path("out.avi")); },
       "it is a directory"},
      {"fifo", [](const Scratch& s) { ASSERT_EQ(mkfifo(s.path("out.avi").c_str(), 0644), 0); },
       "it is a FIFO, not a regular file"},
      {"device",
       [](const Scratch& s) {
         // The null device's numbers, in the test's own folder.
         ASSERT_EQ(mknod(s.path("out.avi").c_str(), S_IFCHR | 0644, makedev(1, 3)), 0)
             << std::strerror(errno);
       },
       "it is a device, not a regular file"},
      {"link_to_a_file",
       [](const Scratch& s) {
         s.write("real.avi", "the old video\n");
         fs::create_symlink("real.avi", s.path("out.avi"));
       },
       nullptr},
      {"link_to_a_new_file",
       [](const Scratch& s) { fs::create_symlink("sub/new.avi", s.path("out.avi")); }, nullptr},
  };
  Scratch video("video");
  const std::string in = write_video(video, "in.avi", 6, {});
  for (const Target& t : targets) {
    SCOPED_TRACE(t.name);
    if (std::string(t.name) == "device" && geteuid() != 0) {
      std::cout << "[ SKIPPED  ] " << t.name << ": making a device node needs root\n";
      continue;
    }
    Scratch scratch;
    fs::create_directory(scratch.path("sub"));
    t.make(scratch);
    const std::string out = scratch.path("out.avi");
    const auto type_before = fs::symlink_status(out).type();
    const auto o = run({kZoneview, "--video", in, "--no-window", "--save", out},
                       {}, std::chrono::seconds(60));
    ASSERT_FALSE(o.timed_out) << "the target was opened as it is";
    EXPECT_EQ(fs::symlink_status(out).type(), type_before) << "the target was replaced";
    if (t.refused) {
      EXPECT_EQ(o.status, 4);
      EXPECT_EQ(o.err, "zoneview: cannot save the marked video to '" + out + "': " + t.refused +
                           "\n")
          << "refused before the first frame";
      continue;
    }
    EXPECT_EQ(o.status, 0) << o.err;
    cv::VideoCapture marked(out, cv::CAP_FFMPEG);
    ASSERT_TRUE(marked.isOpened());
    EXPECT_EQ(marked.get(cv::CAP_PROP_FRAME_COUNT), 6);
    EXPECT_EQ(fs::canonical(out).filename(),
              std::string(t.name) == "link_to_a_file" ? "real.avi" : "new.avi");
  }
}

// Frames the container declares and never delivers are reported, whether
// the file is cut short or its last frames do not decode (where no later
// frame shows the gap, as one does for a broken frame midway).
TEST(Video, FramesDeclaredAndNeverGivenAreReported) {
  struct Case {
    const char* name;
    std::vector<int> broken;
    std::size_t cut;  // bytes kept, 0 for all
  };
  const Case cases[] = {{"cut_short", {}, 300000}, {"last_two_frames_broken", {22, 23}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    std::string video = read_file(write_video(scratch, "in.avi", kFrames, c.broken));
    ASSERT_GT(video.size(), c.cut);
    if (c.cut > 0) video.resize(c.cut);
    const std::string in = scratch.write("in.avi", video);
    const auto o = run({kZoneview, "--video", in, "--no-window"});
    EXPECT_EQ(o.status, 0) << o.err;
    const auto err = lines(o.err);
    ASSERT_FALSE(err.empty());
    // The last line: N frames marked, M missing, N + M the declared count.
    long marked = -1, missing = -1;
    ASSERT_EQ(std::sscanf(err.back().c_str(),
                          "zoneview: %ld frames marked, 0 broken frames skipped, %ld frames "
                          "missing at the end",
                          &marked, &missing),
              2)
        << o.err;
    EXPECT_EQ(marked + missing, kFrames);
    EXPECT_GT(missing, 0);
    if (!c.broken.empty()) {
      EXPECT_EQ(missing, 2);
    }
    EXPECT_NE(o.err.find("frames " + std::to_string(marked) + " to " + std::to_string(kFrames - 1) +
                         " of the " + std::to_string(kFrames) + " the video declares never came"),
              std::string::npos)
        << o.err;
  }
}

// A whole video has no frame missing, whatever the container: the marked
// video in each of the four formats, marked again, gives all its frames
// (MPEG-4 leaves the time stamps off its last frames).
TEST(Video, AWholeVideoInEveryContainerHasNoFrameMissing) {
  Scratch scratch;
  const std::string in = write_video(scratch, "in.avi", 20, {});
  for (const char* ext : {".avi", ".mkv", ".mp4", ".mov"}) {
    SCOPED_TRACE(ext);
    const std::string marked = scratch.path(std::string("marked") + ext);
    const auto first = run({kZoneview, "--video", in, "--no-window", "--save", marked});
    ASSERT_EQ(first.status, 0) << first.err;
    const auto again = run({kZoneview, "--video", marked, "--no-window"});
    EXPECT_EQ(again.status, 0) << again.err;
    const auto err = lines(again.err);
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(), "zoneview: 20 frames marked, 0 broken frames skipped") << again.err;
  }
}

// SIGTERM, SIGINT or SIGHUP while the video is being marked: the program
// ends by the signal as it would have, and the new file goes with it.
TEST(VideoSave, ASignalMidwayRemovesTheNewFile) {
  Scratch video("video");
  // Long enough to be caught midway: some seconds of marking.
  const std::string in = write_video(video, "long.avi", 150, {});
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    Scratch scratch;
    const std::string out = scratch.write("out.avi", "the old video\n");
    const auto before = listing(scratch.path(""));
    testing_support::Child zoneview({kZoneview, "--video", in, "--no-window", "--save", out}, {},
                                    scratch.path("zoneview.out"), video.path("zoneview.err"));
    ASSERT_TRUE(zoneview.started());
    // The new file appears beside the target once the marking starts; the
    // program is stopped there, so that the signal surely finds it at work.
    auto has_new_file = [&] { return listing(scratch.path("")).size() > before.size() + 1; };
    while (!has_new_file() && zoneview.running()) usleep(5000);
    ASSERT_EQ(kill(zoneview.pid(), SIGSTOP), 0);
    ASSERT_TRUE(has_new_file()) << "the marking ended before it was caught: "
                                << read_file(video.path("zoneview.err"));
    kill(zoneview.pid(), sig);
    kill(zoneview.pid(), SIGCONT);
    zoneview.wait();
    EXPECT_EQ(zoneview.signal(), sig) << read_file(video.path("zoneview.err"));
    EXPECT_EQ(listing(scratch.path("")), (std::vector<std::string>{"out.avi", "zoneview.out"}));
    EXPECT_EQ(read_file(out), "the old video\n");
  }
}

// Frames are held to the limit of photos, 100 megapixels, by the size the
// container declares, before one is decoded (a 12000 x 9000 frame would
// take gigabytes).
TEST(Video, FramesAboveTheSizeLimitAreRefusedBeforeDecoding) {
  Scratch scratch;
  const std::string in = scratch.path("huge.avi");
  {
    cv::VideoWriter w(in, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10,
                      cv::Size(12000, 9000));
    ASSERT_TRUE(w.isOpened());
    w.write(cv::Mat(9000, 12000, CV_8UC3, cv::Scalar(40, 90, 30)));
  }
  const std::string out = scratch.path("out.avi");
  const auto o = run({kZoneview, "--video", in, "--no-window", "--save", out});
  EXPECT_EQ(o.status, 7);
  EXPECT_EQ(o.err, "zoneview: the video '" + in +
                       "' has frames of 12000 x 9000 pixels, above the limit of 100 megapixels\n");
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace

// ---- Live sources -------------------------------------------------------------

namespace {

// A free port on the loopback address (free when asked; the server takes it
// at once).
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// A live MPEG-TS stream of a test pattern, served over HTTP on the loopback
// address for `seconds`, at its own rate, 640 x 480 (the camera's aspect).
// Whether a socket listens on the loopback port, as the kernel's table of
// TCP sockets says: a probe connection would take the server's one client.
bool listening(int port) {
  std::ifstream table("/proc/net/tcp");
  char want[16];
  std::snprintf(want, sizeof want, ":%04X", port);
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local.size() > 5 && local.substr(local.size() - 5) == want && state == "0A") return true;
  }
  return false;
}

struct StreamServer {
  StreamServer(const Scratch& scratch, int seconds)
      : port(free_port()),
        url("http://127.0.0.1:" + std::to_string(port) + "/live.ts"),
        server({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                "testsrc=size=640x480:rate=15", "-t", std::to_string(seconds), "-f", "mpegts",
                "-listen", "1", url},
               {}, scratch.path("server.out"), scratch.path("server.err")) {
    // Started is not yet listening: a loaded machine takes a while.
    const auto start = std::chrono::steady_clock::now();
    while (server.running() && !listening(port) &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
      usleep(20000);
    }
  }
  ~StreamServer() {
    if (server.running()) kill(server.pid(), SIGKILL);
    server.wait();
  }
  int port;
  std::string url;
  testing_support::Child server;
};

// How many frames a video file holds, decoded one by one.
int decoded_frames(const std::string& path) {
  cv::VideoCapture back(path, cv::CAP_FFMPEG);
  int n = 0;
  cv::Mat frame;
  while (back.read(frame) && !frame.empty()) ++n;
  return n;
}

}  // namespace

class LiveStop : public testing::TestWithParam<int> {};

// Ctrl-C or SIGTERM stops a live stream as q does: the frames marked so far
// are a finished, playable video in place of the target, and no temporary
// file stays behind.
TEST_P(LiveStop, FinishesTheVideoMarkedSoFar) {
  const int sig = GetParam();
  Scratch scratch;
  StreamServer stream(scratch, 60);
  ASSERT_TRUE(stream.server.started());
  const std::string out = scratch.path("out.avi");
  Scratch logs("logs");
  testing_support::Child zoneview({kZoneview, "--video", stream.url, "--no-window", "--save", out},
                                  {}, logs.path("zoneview.out"), logs.path("zoneview.err"));
  ASSERT_TRUE(zoneview.started());
  // The new video appears beside the target once the first frame is in.
  const auto start = std::chrono::steady_clock::now();
  auto has_new_file = [&] { return listing(scratch.path("")).size() > 2; };
  while (!has_new_file() && zoneview.running() &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    usleep(10000);
  }
  ASSERT_TRUE(has_new_file()) << read_file(logs.path("zoneview.err"));
  usleep(1500000);  // some frames marked
  kill(zoneview.pid(), sig);
  EXPECT_EQ(zoneview.wait(), 0) << read_file(logs.path("zoneview.err"));
  const std::string err = read_file(logs.path("zoneview.err"));
  // No frame total to show for a live source: frames and rate only.
  EXPECT_EQ(err.find(" of "), err.find(" of the ")) << err;
  EXPECT_NE(err.find(sig == SIGINT ? "stopped by Ctrl-C (SIGINT)" : "stopped by SIGTERM"),
            std::string::npos)
      << err;
  std::smatch summary;
  ASSERT_TRUE(std::regex_search(err, summary, std::regex("zoneview: ([0-9]+) frames marked, ")))
      << err;
  const int marked = std::stoi(summary[1]);
  EXPECT_GT(marked, 5) << err;
  EXPECT_EQ(decoded_frames(out), marked);
  EXPECT_EQ(listing(scratch.path("")),
            (std::vector<std::string>{"out.avi", "server.err", "server.out"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, LiveStop, testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// A stream that ends by itself ends the run as a file's end does.
TEST(Live, AStreamThatEndsFinishesTheVideo) {
  Scratch scratch;
  StreamServer stream(scratch, 2);
  ASSERT_TRUE(stream.server.started());
  const std::string out = scratch.path("out.avi");
  const auto o = run({kZoneview, "--video", stream.url, "--no-window", "--save", out});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::size_t at = o.err.find(" frames marked");
  ASSERT_NE(at, std::string::npos) << o.err;
  EXPECT_GT(decoded_frames(out), 10);
}

// Schemes that would read local files or run the decoder's filters are
// refused by name before anything is opened.
TEST(Live, OnlyStreamSchemesAreTaken) {
  for (const std::string name : {"file:///etc/passwd", "gopher://127.0.0.1/x", "concat://a|b"}) {
    SCOPED_TRACE(name);
    const auto o = run({kZoneview, "--video", name, "--no-window"});
    EXPECT_EQ(o.status, 7);
    EXPECT_NE(o.err.find("is not one zoneview reads"), std::string::npos) << o.err;
  }
}
