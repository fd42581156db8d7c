/*
 * Turns a calibration file that cv::FileStorage can parse into groundcam::Intrinsics, or throws
 * std::runtime_error with the quoted path in front of the problem. read_opencv_file first checks
 * that the path is a regular file, then opens it, and pulls the frame size and two matrices out of
 * the root node through Reader, which checks type, size and finiteness. What the numbers mean is
 * checked afterwards: pinhole form, no skew, positive focal lengths and a distortion model of five
 * terms at most. Errors of OpenCV are caught and reworded, so callers see one kind of message.
 */
#include "opencv_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include "error_text.h"
#include "apps/output_file.h"

namespace groundcam_tools {
namespace {

using groundcam_internal::num;  // shortest text that reads back the same

// OpenCV's message without its trailing line end.
std::string message(const cv::Exception& e) {
  // A copy, since e is const. Trailing blanks go as well as line ends, and the empty test keeps
  // back() off an empty string when nothing else is left.
  std::string m = e.msg;
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  return m;
}

// Checked access to the nodes of one file. It keeps only the path, for the messages; the nodes
// belong to the FileStorage of the caller, which must stay open while they are read.
class Reader {
 public:
  explicit Reader(const std::string& path) : path_(path) {}

  // Being noreturn, it lets callers end a branch without a return value. It throws
  // std::runtime_error, which the handlers for cv::Exception in read_opencv_file do not catch, so
  // a message made inside their try blocks passes through unchanged.
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("'" + path_ + "': " + what);
  }

  // A whole number of pixels.
  int side(const cv::FileNode& root, const char* key) const {
    // A key that is absent gives an empty node, not an exception, hence the test before the type
    // check.
    const cv::FileNode n = root[key];
    if (n.empty() || n.isNone()) fail(std::string("has no ") + key);
    // A value stored as a real is refused even if it is whole: 1280 passes, 1280.0 does not.
    if (!n.isInt()) fail(std::string(key) + " is not a whole number of pixels");
    const int v = static_cast<int>(n);
    if (v < 1 || v > (1 << 20)) {
      fail(std::string(key) + " = " + std::to_string(v) +
           " is not a frame size (1 to 1048576 pixels)");
    }
    return v;
  }

  // A matrix as cv::FileStorage writes it: rows, cols, dt and data, the
  // values row by row. Read element by element, so that a value that is not
  // a number is named rather than read as 0.
  struct Matrix {
    int rows;
    int cols;
    std::vector<double> data;
  };

  // Returns a matrix with exactly rows * cols finite values. A size of 0 is let through here;
  // callers check the shape they need. The dt entry is not looked at, as each value is checked by
  // its own type.
  Matrix matrix(const cv::FileNode& root, const char* key) const {
    const cv::FileNode n = root[key];
    if (n.empty() || n.isNone()) fail(std::string("has no ") + key);
    const std::string k = key;
    if (!n.isMap()) fail(k + " is not a matrix (rows, cols, dt, data)");
    const cv::FileNode rows = n["rows"], cols = n["cols"], data = n["data"];
    if (!rows.isInt() || !cols.isInt()) {
      fail(k + " is not a matrix: rows and cols must be whole numbers");
    }
    Matrix m{static_cast<int>(rows), static_cast<int>(cols), {}};
    // Has to precede the casts to size_t below, where -1 would turn into a huge count.
    if (m.rows < 0 || m.cols < 0) fail(k + " has a negative size");
    if (data.empty() || data.isNone()) fail(k + " has no data");
    if (!data.isSeq()) fail(k + " data is not a list of numbers");
    // Each factor is widened before multiplying, so that 65536 x 65536 from a damaged file does
    // not overflow int.
    const std::size_t count = static_cast<std::size_t>(m.rows) * static_cast<std::size_t>(m.cols);
    if (data.size() != count) {
      fail(k + " is " + std::to_string(m.rows) + " x " + std::to_string(m.cols) + " but has " +
           std::to_string(data.size()) + " values");
    }
    for (std::size_t i = 0; i < count; ++i) {
      const cv::FileNode v = data[static_cast<int>(i)];
      if (!v.isReal() && !v.isInt()) {
        fail(k + " value " + std::to_string(i + 1) + " is not a number");
      }
      const double d = static_cast<double>(v);
      // FileStorage can read .Nan and .Inf as real numbers, so passing the type check is not
      // enough.
      if (!std::isfinite(d)) fail(k + " value " + std::to_string(i + 1) + " is not finite");
      m.data.push_back(d);
    }
    return m;
  }

 private:
  std::string path_;
};

}  // namespace

groundcam::Intrinsics read_opencv_file(const std::string& path) {
  const Reader r(path);
  std::error_code ec;
  // Both calls follow links, so a link to a regular file is accepted. A missing path also fails
  // the first test; the second only picks the wording.
  if (!std::filesystem::is_regular_file(path, ec)) {
    r.fail(std::filesystem::exists(path, ec) ? "is not a regular file" : "no such file");
  }
  cv::FileStorage fs;
  try {
    // Opening can fail in two ways: open returns false, or the parser throws cv::Exception on
    // malformed content.
    if (!fs.open(path, cv::FileStorage::READ)) r.fail("cannot be opened");
  } catch (const cv::Exception& e) {
    r.fail("is not a file that cv::FileStorage reads (YAML, XML or JSON): " + message(e));
  }
  try {
    const cv::FileNode root = fs.root();
    const int width = r.side(root, "image_width");
    const int height = r.side(root, "image_height");

    const Reader::Matrix K = r.matrix(root, "camera_matrix");
    if (K.rows != 3 || K.cols != 3) {
      r.fail("camera_matrix is " + std::to_string(K.rows) + " x " + std::to_string(K.cols) +
             ", not 3 x 3");
    }
    // The values lie row by row, so the index is 3 * row + column: cy, in row 1 and column 2, is
    // data[5]. The 3 x 3 check above makes indexes 0 to 8 valid.
    const double fx = K.data[0], skew = K.data[1], cx = K.data[2];
    const double fy = K.data[4], cy = K.data[5];
    if (K.data[3] != 0 || K.data[6] != 0 || K.data[7] != 0 || K.data[8] != 1) {
      r.fail("camera_matrix is not a pinhole camera matrix [fx 0 cx; 0 fy cy; 0 0 1]");
    }
    if (skew != 0) {
      r.fail("camera_matrix has skew " + num(skew) + ", which the camera does not model");
    }
    if (!(fx > 0) || !(fy > 0)) {
      r.fail("camera_matrix has focal lengths fx = " + num(fx) + ", fy = " + num(fy) +
             "; both must be positive");
    }

    const Reader::Matrix D = r.matrix(root, "distortion_coefficients");
    const std::size_t n = D.data.size();
    // A 1 x 5 row and a 5 x 1 column hold the same values in the same order. A 2 x 4 matrix is
    // refused here, though its 8 values would pass the count below.
    if (D.rows != 1 && D.cols != 1) {
      r.fail("distortion_coefficients is " + std::to_string(D.rows) + " x " +
             std::to_string(D.cols) + ", not a row or a column");
    }
    if (n == 8 || n == 12 || n == 14) {
      // OpenCV's rational, thin-prism and tilted-sensor models. Their extra
      // terms all exactly 0 leave the five-term model as it is (OpenCV's
      // calibration keeps 8 values, the rational ones fixed at 0, unless
      // asked for them); any other value is a lens the Camera cannot show.
      static constexpr const char* kExtra[] = {"k4", "k5", "k6", "s1", "s2",
                                               "s3", "s4", "tauX", "tauY"};
      // Index 5 is the first value after k3, so kExtra[i - 5] names it: with 12 values, i = 8
      // gives s1. The nine names reach index 13, the last of 14. The first value that is not 0
      // ends the read.
      for (std::size_t i = 5; i < n; ++i) {
        if (D.data[i] == 0) continue;
        const char* terms = n == 8    ? "the rational terms k4, k5, k6"
                            : n == 12 ? "the rational terms k4, k5, k6 and the thin-prism "
                                        "terms s1 to s4"
                                      : "the rational terms k4, k5, k6, the thin-prism "
                                        "terms s1 to s4 and the tilted-sensor terms "
                                        "tauX, tauY";
        r.fail("distortion_coefficients has " + std::to_string(n) + " values with " +
               kExtra[i - 5] + " = " + num(D.data[i]) + ": " + terms +
               " are not modelled (only k1, k2, p1, p2, k3); calibrate with OpenCV's "
               "standard five-term model");
      }
    } else if (n != 4 && n != 5) {
      r.fail("distortion_coefficients has " + std::to_string(n) +
             " values; 4 (k1, k2, p1, p2) or 5 (k1, k2, p1, p2, k3) are read");
    }
    // cy is passed on as OpenCV counts it, from the top row, with no flip made here.
    groundcam::Intrinsics in = groundcam::Intrinsics::from_pixels(fx, fy, cx, cy, width, height);
    in.k1 = D.data[0];
    in.k2 = D.data[1];
    in.p1 = D.data[2];
    in.p2 = D.data[3];
    // OpenCV puts k3 after p1 and p2, and a four-value file has no data[4] to read.
    in.k3 = n >= 5 ? D.data[4] : 0;
    return in;
  } catch (const cv::Exception& e) {
    r.fail("cannot be read: " + message(e));
  }
}

}  // namespace groundcam_tools
