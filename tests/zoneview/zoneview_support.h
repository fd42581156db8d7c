// What the zoneview tests share: the programs under test, the expected
// printed lists straight from the library, scratch files, red pixels,
// OpenCV's own ground point and pixel as the truth for a camera.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <array>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "groundcam/camera.h"
#include "groundcam/groundcam.h"
#include "groundcam/opencv_pose.h"
#include "groundcam/zones.h"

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

// OpenCV's ground point of image pixel (col, row): its line of sight undone
// from the lens by cv::undistortPoints, met with the ground.
inline groundcam::GroundPoint opencv_ground_point(const groundcam::Camera& camera, double col,
                                                  double row) {
  const groundcam::OpenCvCamera o = groundcam::to_opencv(camera);
  const cv::Matx33d K(o.K.data());
  const cv::Mat dist(o.dist.size(), 1, CV_64F, const_cast<double*>(o.dist.data()));
  std::vector<cv::Point2d> image{cv::Point2d(col, row)}, normalised;
  cv::undistortPoints(image, normalised, K, dist, cv::noArray(), cv::noArray(),
                      cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 200,
                                       1e-15));
  cv::Matx33d R;
  cv::Rodrigues(cv::Vec3d(o.rvec[0], o.rvec[1], o.rvec[2]), R);
  const cv::Vec3d t(o.tvec[0], o.tvec[1], o.tvec[2]);
  const cv::Vec3d centre = -(R.t() * t);
  const cv::Vec3d along = R.t() * cv::Vec3d(normalised[0].x, normalised[0].y, 1);
  const double k = -centre[2] / along[2];
  return {centre[0] + k * along[0], centre[1] + k * along[1]};
}

// OpenCV's image (column, row) of a ground point.
inline cv::Point2d opencv_pixel(const groundcam::Camera& camera, groundcam::GroundPoint g) {
  const groundcam::OpenCvCamera o = groundcam::to_opencv(camera);
  const cv::Matx33d K(o.K.data());
  const cv::Mat dist(o.dist.size(), 1, CV_64F, const_cast<double*>(o.dist.data()));
  std::vector<cv::Point3d> world{cv::Point3d(g.Xw, g.Yw, 0)};
  std::vector<cv::Point2d> image;
  cv::projectPoints(world, cv::Vec3d(o.rvec[0], o.rvec[1], o.rvec[2]),
                    cv::Vec3d(o.tvec[0], o.tvec[1], o.tvec[2]), K, dist, image);
  return image[0];
}

}  // namespace zoneview_test
