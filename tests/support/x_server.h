// What the window tests share: finding a tool on the PATH, and an X server
// (Xvfb) of the test's own that is ready once it answers a client.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

namespace testing_support {

inline std::optional<std::string> on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const auto candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

// An X server with one screen of `screen` ("WxHx24"), its output in the two
// files. It counts as started once it answers a client: under load the
// server can name its display a moment before a client's connection gets
// through.
struct XServer {
  XServer(const std::string& out, const std::string& err, const std::string& screen) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    // -noreset: a server resets when its last client leaves (here the
    // probe below), and a client that connects during the reset is turned
    // away; under load that window is wide enough to hit.
    server.emplace(std::vector<std::string>{*on_path("Xvfb"), "-displayfd", "3", "-screen", "0",
                                            screen, "-nolisten", "tcp", "-noreset"},
                   std::map<std::string, std::string>{}, out, err, fds[1]);
    close(fds[1]);
    std::string number;
    for (char ch; read(fds[0], &ch, 1) == 1 && ch != '\n';) number += ch;
    close(fds[0]);
    if (number.empty()) return;
    for (int i = 0; i < 100; ++i) {
      if (run({*on_path("xdpyinfo"), "-display", ":" + number}).status == 0) {
        display = ":" + number;
        return;
      }
      usleep(50000);
    }
  }
  std::optional<Child> server;
  std::string display;  // empty: it did not start
};

}  // namespace testing_support
