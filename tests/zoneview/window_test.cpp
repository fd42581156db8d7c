// zoneview with a real window, on an X server of the test's own (Xvfb): the
// window "image" appears with the red segments on it, a key press closes it,
// and the program ends with status 0 after printing its eight lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "process.h"
#include "zoneview_support.h"

extern char** environ;

namespace {

using testing_support::lines;
using testing_support::run;
using namespace zoneview_test;

// The tools that drive the window; scripts/test.sh installs them.
const std::vector<std::pair<std::string, std::string>> kTools = {
    {"Xvfb", "xvfb"}, {"xdotool", "xdotool"}, {"import", "imagemagick"}};

std::optional<std::string> on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const auto candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

// A program running beside the test. Its standard output and error go to
// files; it is killed if still running when the object goes.
class Child {
 public:
  Child(const std::vector<std::string>& argv,
        const std::map<std::string, std::string>& env, const std::string& out,
        const std::string& err, int pass_fd = -1) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (env.count(entry.substr(0, entry.find('='))) == 0) env_text.push_back(entry);
    }
    for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The descriptor the child is told about is passed as fd 3.
    if (pass_fd >= 0) posix_spawn_file_actions_adddup2(&actions, pass_fd, 3);
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(),
                               envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc);
    }
  }
  ~Child() {
    if (pid_ <= 0 || !running()) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 50 && running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (running()) kill(pid_, SIGKILL);
    wait();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }

  bool running() {
    if (exited_) return false;
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) record(status);
    return !exited_;
  }

  // Waits for the end; the exit status, or -1 when a signal ended it.
  int wait() {
    while (!exited_) {
      int status = 0;
      const pid_t r = waitpid(pid_, &status, 0);
      if (r == pid_) record(status);
      if (r < 0 && errno != EINTR) break;
    }
    return status_;
  }

 private:
  void record(int status) {
    exited_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

void pause_briefly() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

// The red pixels of an image, as positions.
std::set<std::pair<int, int>> red_pixels(const cv::Mat& image) {
  std::set<std::pair<int, int>> red;
  for (int r = 0; r < image.rows; ++r)
    for (int c = 0; c < image.cols; ++c)
      if (is_red(image.at<cv::Vec3b>(r, c))) red.insert({c, r});
  return red;
}

// The first red pixel in reading order (row by row).
std::pair<int, int> reading_first(const std::set<std::pair<int, int>>& red) {
  std::pair<int, int> first = *red.begin();
  for (const auto& p : red)
    if (p.second < first.second || (p.second == first.second && p.first < first.first))
      first = p;
  return first;
}

// The red pixels of `shot` moved so that its first red pixel sits on
// `anchor`: the picture as the window shows it, wherever the window and its
// toolbar put it on the screen.
std::set<std::pair<int, int>> aligned_red(const cv::Mat& shot, std::pair<int, int> anchor) {
  const auto red = red_pixels(shot);
  std::set<std::pair<int, int>> moved;
  if (red.empty()) return moved;
  const auto first = reading_first(red);
  for (const auto& [c, r] : red)
    moved.insert({c - first.first + anchor.first, r - first.second + anchor.second});
  return moved;
}

TEST(RealWindow, ShowsTheMarkedSceneUntilAKeyIsPressed) {
  for (const auto& [tool, package] : kTools) {
    ASSERT_TRUE(on_path(tool)) << tool << " is not installed (Debian package " << package
                               << "); scripts/test.sh installs it";
  }
  Scratch scratch;

  // What the window must show: the marked scene, as --save writes it.
  const std::string marked_file = scratch.path("marked.png");
  const auto saved = run({kZoneview, "--no-window", "--save", marked_file});
  ASSERT_EQ(saved.status, 0) << saved.err;
  const auto want_red = red_pixels(cv::imread(marked_file));
  ASSERT_FALSE(want_red.empty());

  // An X server of our own; it picks a free display and names it on fd 3.
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  Child xvfb({*on_path("Xvfb"), "-displayfd", "3", "-screen", "0", "1600x1200x24",
              "-nolisten", "tcp"},
             {}, scratch.path("xvfb.out"), scratch.path("xvfb.err"), fds[1]);
  close(fds[1]);
  std::string number;
  for (char ch; read(fds[0], &ch, 1) == 1 && ch != '\n';) number += ch;
  close(fds[0]);
  ASSERT_TRUE(xvfb.started());
  ASSERT_FALSE(number.empty()) << "Xvfb did not start: " << read_file(scratch.path("xvfb.err"));
  const std::string display = ":" + number;
  const std::map<std::string, std::optional<std::string>> x_env = {{"DISPLAY", display}};

  // zoneview exactly as the plain command runs it: no arguments at all.
  const std::string runtime = scratch.path("runtime");
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  Child zoneview({kZoneview},
                 {{"DISPLAY", display}, {"XDG_RUNTIME_DIR", runtime}},
                 scratch.path("zoneview.out"), scratch.path("zoneview.err"));
  ASSERT_TRUE(zoneview.started());
  auto said = [&] {
    return "zoneview said: " + read_file(scratch.path("zoneview.err"));
  };

  // The window titled "image" appears (after the four searches).
  std::string window;
  while (window.empty()) {
    ASSERT_TRUE(zoneview.running()) << "zoneview ended before showing its window; " << said();
    const auto found =
        run({*on_path("xdotool"), "search", "--onlyvisible", "--name", "^image$"}, x_env);
    if (found.status == 0 && !lines(found.out).empty()) {
      window = lines(found.out).front();
    } else {
      pause_briefly();
    }
  }

  // A screenshot shows the four red segments, pixel for pixel. The window
  // may take a moment to paint, so look a few times.
  const std::string shot_file = scratch.path("screen.png");
  std::set<std::pair<int, int>> seen_red;
  for (int attempt = 0; attempt < 100 && seen_red != want_red; ++attempt) {
    if (attempt > 0) pause_briefly();
    const auto shot = run({*on_path("import"), "-display", display, "-window", "root",
                           "png:" + shot_file});
    ASSERT_EQ(shot.status, 0) << shot.err;
    seen_red = aligned_red(cv::imread(shot_file), reading_first(want_red));
  }
  EXPECT_EQ(seen_red.size(), want_red.size()) << "red pixels on the screen";
  if (seen_red != want_red) {
    // Kept beside the test, for a look at what the screen showed.
    const std::string kept = std::filesystem::absolute("window-screenshot.png").string();
    std::filesystem::copy_file(shot_file, kept,
                               std::filesystem::copy_options::overwrite_existing);
    ADD_FAILURE() << "the red segments on the screen differ from the marked photo; "
                     "screenshot: " << kept;
  }

  // Any key closes the window and ends the program. The pointer is put on
  // the window, which then gets the keyboard (no window manager runs here).
  const auto pointer = run({*on_path("xdotool"), "mousemove", "--window", window, "20", "20"},
                           x_env);
  EXPECT_EQ(pointer.status, 0) << pointer.err;
  for (int press = 0; press < 20 && zoneview.running(); ++press) {
    const auto key = run({*on_path("xdotool"), "key", "space"}, x_env);
    EXPECT_EQ(key.status, 0) << key.err;
    for (int look = 0; look < 20 && zoneview.running(); ++look) pause_briefly();
  }
  ASSERT_FALSE(zoneview.running()) << "zoneview did not end on key presses; " << said();
  EXPECT_EQ(zoneview.wait(), 0) << said();

  const auto after = run({*on_path("xdotool"), "search", "--name", "^image$"}, x_env);
  EXPECT_NE(after.status, 0) << "a window \"image\" is still there: " << after.out;
  EXPECT_EQ(lines(read_file(scratch.path("zoneview.out"))), expected_lines(kZone));
}

}  // namespace
