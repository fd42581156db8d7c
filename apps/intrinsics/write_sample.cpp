// Writes the bundled sample of OpenCV's calibration output: the keys and
// layout that OpenCV's chessboard calibration sample saves, through
// cv::FileStorage, for a 1280 x 960 wide-angle camera with barrel
// distortion. The values are those of a plausible calibration, not of a
// real one.
#include <cstdio>

#include <opencv2/core.hpp>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_sample_intrinsics OUTPUT.yml|.xml\n");
    return 2;
  }
  cv::FileStorage fs(argv[1], cv::FileStorage::WRITE);
  if (!fs.isOpened()) {
    std::fprintf(stderr, "write_sample_intrinsics: cannot write %s\n", argv[1]);
    return 3;
  }
  fs << "calibration_time" << "Tue 22 Dec 2026 09:30:00 UTC";
  fs << "nframes" << 24;
  fs << "image_width" << 1280;
  fs << "image_height" << 960;
  fs << "board_width" << 9;
  fs << "board_height" << 6;
  fs << "square_size" << 0.025;
  fs << "flags" << 0;
  const cv::Mat camera_matrix =
      (cv::Mat_<double>(3, 3) << 812.4375, 0, 641.2890625, 0, 810.8125, 478.6640625, 0, 0, 1);
  const cv::Mat distortion =
      (cv::Mat_<double>(5, 1) << -0.2871, 0.0932, 0.00071, -0.00042, -0.0128);
  fs << "camera_matrix" << camera_matrix;
  fs << "distortion_coefficients" << distortion;
  fs << "avg_reprojection_error" << 0.2318;
  return 0;
}
