// What the zoneview tests share: the programs under test, the expected
// printed lists straight from the library, scratch files, red pixels.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <opencv2/core.hpp>

#include <array>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "groundcam/groundcam.h"

namespace zoneview_test {

inline const std::string kZoneview = ZONEVIEW;
inline const std::string kRenderScene = RENDER_SCENE;
inline const std::string kSampleScene = SAMPLE_SCENE;

inline constexpr const char* kUnreadable = "Error: 无法读取图像，请检查路径！";
inline constexpr std::array<double, 4> kZone = {922, 0, 1162, -480};

// The one line for a photo above the size limit of 100 megapixels.
inline std::string size_refusal(const std::string& path, std::uint64_t width,
                                std::uint64_t height) {
  return "zoneview: the photo '" + path + "' is " + std::to_string(width) + " x " +
         std::to_string(height) + " pixels, above the limit of 100 megapixels";
}

inline std::string shortest(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

inline std::string list_line(const std::vector<double>& values) {
  std::string s = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    s += (i > 0 ? ", " : "") + shortest(values[i]);
  }
  return s + "]";
}

using Found = std::pair<std::vector<double>, std::vector<double>>;

// The four searches in the program's order: Xw, Yw, Xw, Yw.
inline std::array<Found, 4> searches(const std::array<double, 4>& zone) {
  return {groundcam::calc_zeros_xto0(zone[0]), groundcam::calc_zeros_yto0(zone[1]),
          groundcam::calc_zeros_xto0(zone[2]), groundcam::calc_zeros_yto0(zone[3])};
}

// The eight lines zoneview must print: x list then y list of each search.
inline std::vector<std::string> expected_lines(const std::array<double, 4>& zone) {
  std::vector<std::string> lines;
  for (const auto& [xs, ys] : searches(zone)) {
    lines.push_back(list_line(xs));
    lines.push_back(list_line(ys));
  }
  return lines;
}

// The drawing position zoneview uses for a search point: truncate, flip.
inline cv::Point drawing_position(double x, double y) {
  return {static_cast<int>(x), 960 - static_cast<int>(y)};
}

inline bool is_red(const cv::Vec3b& bgr) {
  return bgr == cv::Vec3b(0, 0, 255);
}

// A directory of its own for one test, removed with everything in it; a
// test that needs more than one gives each another `part` name.
class Scratch {
 public:
  explicit Scratch(const std::string& part = "") {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name() +
                       (part.empty() ? "" : "-" + part);
    for (char& c : name)
      if (c == '/') c = '_';
    dir_ = std::filesystem::temp_directory_path() /
           ("zoneview-" + std::to_string(getpid()) + "-" + name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  std::string write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
    return path(name);
  }

 private:
  std::filesystem::path dir_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace zoneview_test
