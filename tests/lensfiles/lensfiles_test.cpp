// The readers of other tools' calibration files. The import table: one file
// per format and model (tests/lensfiles/data), each read into the same
// Camera as the equivalent OpenCV file, which cv::FileStorage itself writes
// here; each unsupported model refused by name; the faults of reading files
// under attack; the exporters read back by cv::FileStorage and by the
// readers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "groundcam/camera.h"
#include "groundcam/lensfiles.h"

namespace {

using groundcam::Camera;
using groundcam::Intrinsics;
using groundcam::LensModel;
namespace lf = groundcam::lensfiles;

// The path carries no trailing slash, so users of it add "/" before the file name, and it also
// serves by itself as the folder in NamesAMissingFile.
const std::string kData = LENSFILES_DATA;

// The cameras of the data files, in OpenCV's terms.
struct Truth {
  // Goes into the temporary file's name and, for the cameras given to Exporters, into the test's
  // name. It therefore has to differ between cameras and hold just letters, digits and
  // underscores.
  const char* name;
  int width, height;
  // In pixels, with cy counted down from the top row as OpenCV does. Intrinsics counts v0 from the
  // bottom instead, so a height of 960 and a cy of 478.6640625 give a v0 of 481.3359375.
  double fx, fy, cx, cy;
  LensModel model;
  // The order is k1, k2, p1, p2, then k3, then k4 to k6 for the standard and rational models, and
  // k1 to k4 for the fisheye. The length matters: 4 or 5 values for the standard model, 8 for the
  // rational, 4 for the fisheye.
  std::vector<double> dist;  // as OpenCV holds them for the model
};

const Truth kStandard{"standard", 1280, 960, 812.4375, 810.8125, 641.2890625, 478.6640625,
                      LensModel::standard, {-0.2871, 0.0932, 0.00071, -0.00042, -0.0128}};
// kStandard without its k3, for the formats whose model stops at four coefficients. Reading one of
// them must leave k3 at zero.
const Truth kRadtan{"radtan", 1280, 960, 812.4375, 810.8125, 641.2890625, 478.6640625,
                    LensModel::standard, {-0.2871, 0.0932, 0.00071, -0.00042}};
// All eight coefficients are nonzero and differ from one another, so a reader that swaps two of
// them or drops one gives another camera.
const Truth kRational{"rational", 1280, 960, 610, 605, 652.375, 471.8125, LensModel::rational,
                      {1.8, 0.9, 0.001, -0.0008, 0.05, 2.1, 1.4, 0.2}};
const Truth kFisheye{"fisheye", 1280, 960, 360, 362.5, 641.25, 478.875, LensModel::fisheye,
                     {0.03, -0.008, 0.001, -0.0001}};
const Truth kPinhole{"pinhole", 1280, 720, 900, 900, 640, 360, LensModel::standard, {0, 0, 0, 0}};
// Differs from kPinhole in fy alone, 912 against 900, which shows that a model with two focal
// lengths keeps them apart.
const Truth kPinholeXY{"pinhole_xy", 1280, 720, 900, 912, 640, 360, LensModel::standard,
                       {0, 0, 0, 0}};
// One radial term. The three zeros pad the list to the four values that OpenCV takes at the least.
const Truth kRadial1{"radial1", 1280, 720, 900, 900, 640, 360, LensModel::standard,
                     {-0.0875, 0, 0, 0}};
const Truth kRadial2{"radial2", 1280, 720, 900, 900, 640, 360, LensModel::standard,
                     {-0.0875, 0.0125, 0, 0}};

// The OpenCV file of a camera, written by cv::FileStorage in the layout of
// OpenCV's calibration sample (a fisheye's with a distortion_model entry,
// as the readers ask of it).
std::string opencv_file(const Truth& t) {
  // One file per process: the cases run as processes side by side.
  const std::string path = testing::TempDir() + "lensfiles_" + t.name + "_" +
                           std::to_string(::getpid()) + ".yml";
  // cv::FileStorage picks YAML from the .yml ending of the path.
  cv::FileStorage fs(path, cv::FileStorage::WRITE);
  fs << "image_width" << t.width << "image_height" << t.height;
  fs << "camera_matrix" << cv::Mat(cv::Matx33d(t.fx, 0, t.cx, 0, t.fy, t.cy, 0, 0, 1));
  // The four coefficients go out as a row, which reads as the standard lens when the file names no
  // model. Without this entry kFisheye would come back as k1, k2, p1, p2.
  if (t.model == LensModel::fisheye) fs << "distortion_model" << "fisheye";
  // The Mat is a header over the vector's own memory and copies nothing. The const_cast is there
  // because the constructor takes a non-const pointer, and writing the file just reads through it.
  // One row, not one column: a column of four without a model's name is refused.
  fs << "distortion_coefficients"
     << cv::Mat(1, static_cast<int>(t.dist.size()), CV_64F, const_cast<double*>(t.dist.data()));
  // Ends the document and closes the file, so the whole text is on disk before a caller opens the
  // path.
  fs.release();
  return path;
}

// Compares two cameras in two steps: first the fields one by one, bit for bit, then the pixels
// that the Camera built from each gives for the same ground points. No tolerance is allowed, so a
// reader that rounds a number differently in its last bit fails.
void expect_same_camera(const Intrinsics& got, const Intrinsics& want) {
  // Compares the bytes and not the values: 0.0 and -0.0 count as different, while a NaN equals one
  // of the same bits.
  const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  EXPECT_EQ(got.model, want.model);
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  // The first entry is spelled as a std::tuple because it fixes the element type of the list. The
  // braces after it convert to that type and could not be deduced by themselves.
  for (const auto& [name, a, b] :
       {std::tuple{"u0", got.u0, want.u0}, {"v0", got.v0, want.v0}, {"f", got.f, want.f},
        {"dx", got.dx, want.dx}, {"dy", got.dy, want.dy}, {"roll", got.roll, want.roll},
        {"k1", got.k1, want.k1}, {"k2", got.k2, want.k2}, {"p1", got.p1, want.p1},
        {"p2", got.p2, want.p2}, {"k3", got.k3, want.k3}, {"k4", got.k4, want.k4},
        {"k5", got.k5, want.k5}, {"k6", got.k6, want.k6}}) {
    EXPECT_TRUE(same(a, b)) << name << ": " << a << " against " << b;
  }
  // Both cameras stand at the same pose, so a difference in the pixels can come from the
  // intrinsics alone.
  const groundcam::Pose pose{3, 0.9, 0.4};
  const Camera a = Camera::from_pose(got, pose), b = Camera::from_pose(want, pose);
  for (double X : {1.0, 2.5, 4.0}) {
    const auto pa = a.pixel(X, 0.7), pb = b.pixel(X, 0.7);
    EXPECT_TRUE(same(pa.first, pb.first) && same(pa.second, pb.second));
  }
}

// One row of the import table: how to read a data file and which Truth it must equal.
struct ImportCase {
  const char* name;
  lf::Format format;
  const char* file;
  // The first member names the lens model and the second the camera. {{}, "cam0"} leaves the model
  // to the file and picks a camera, while {LensModel::fisheye, ""} names the model for a file that
  // may not say it.
  lf::ReadOptions options;
  const Truth* truth;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name. Without it a
// failure would print the struct as raw bytes.
void PrintTo(const ImportCase& c, std::ostream* os) { *os << c.name; }

// The kalibr and COLMAP files hold several cameras, so their rows must choose one, by name or by
// id. The names become test names and have to be unique.
const ImportCase kImports[] = {
    {"ros_plumb_bob", lf::Format::ros, "ros_plumb_bob.yaml", {}, &kStandard},
    {"ros_rational_polynomial", lf::Format::ros, "ros_rational_polynomial.yaml", {}, &kRational},
    {"ros_equidistant", lf::Format::ros, "ros_equidistant.yaml", {}, &kFisheye},
    // A camera_info file given as an OpenCV file: its model's name is read.
    {"ros_as_opencv", lf::Format::opencv, "ros_equidistant.yaml", {}, &kFisheye},
    {"kalibr_radtan", lf::Format::kalibr, "kalibr_camchain.yaml", {{}, "cam0"}, &kRadtan},
    {"kalibr_equidistant", lf::Format::kalibr, "kalibr_camchain.yaml", {{}, "cam1"}, &kFisheye},
    {"colmap_simple_pinhole", lf::Format::colmap, "colmap_cameras.txt", {{}, "1"}, &kPinhole},
    {"colmap_pinhole", lf::Format::colmap, "colmap_cameras.txt", {{}, "2"}, &kPinholeXY},
    {"colmap_simple_radial", lf::Format::colmap, "colmap_cameras.txt", {{}, "3"}, &kRadial1},
    {"colmap_radial", lf::Format::colmap, "colmap_cameras.txt", {{}, "4"}, &kRadial2},
    {"colmap_opencv", lf::Format::colmap, "colmap_cameras.txt", {{}, "5"}, &kRadtan},
    {"colmap_full_opencv", lf::Format::colmap, "colmap_cameras.txt", {{}, "6"}, &kRational},
    {"colmap_opencv_fisheye", lf::Format::colmap, "colmap_cameras.txt", {{}, "7"}, &kFisheye},
    {"opencv_xml_fisheye", lf::Format::opencv, "opencv_fisheye.xml", {LensModel::fisheye, ""},
     &kFisheye},
    {"opencv_json_rational", lf::Format::opencv, "opencv_rational.json", {}, &kRational},
};

// Both tests below run once for each row of kImports.
class ImportTable : public testing::TestWithParam<ImportCase> {};

// Reads the data file by its own format and the Truth's file by the OpenCV reader, then compares
// the two. Since both sides come from lf::read, a fault common to both would not show, which is
// why the values are also held against cv::FileStorage.
TEST_P(ImportTable, GivesTheCameraOfTheOpenCvFile) {
  const ImportCase& c = GetParam();
  const std::string path = kData + "/" + c.file;
  const Intrinsics got = lf::read(c.format, path, c.options);
  // The file is rewritten under the same path by the second call below. That does no harm, as this
  // read has finished by then.
  const Intrinsics want = lf::read(lf::Format::opencv, opencv_file(*c.truth));
  expect_same_camera(got, want);
  // And the OpenCV file's own values are the table's, as cv::FileStorage
  // reads them.
  cv::FileStorage fs(opencv_file(*c.truth), cv::FileStorage::READ);
  cv::Matx33d K;
  fs["camera_matrix"] >> K;
  // Intrinsics keeps a focal length and a pixel size; their quotient is OpenCV's fx. The
  // comparison is exact, so the split into f and dx must divide back to the same double.
  EXPECT_EQ(want.f / want.dx, K(0, 0));
  EXPECT_EQ(want.u0, K(0, 2));
  // Turns v0, counted from the bottom row, back into OpenCV's cy: 960 - 481.3359375 = 478.6640625.
  EXPECT_EQ(want.height - want.v0, K(1, 2));
  // A data file in OpenCV's own format reads in cv::FileStorage as here.
  if (c.format == lf::Format::opencv && std::string(c.file).rfind("opencv_", 0) == 0) {
    cv::FileStorage own(path, cv::FileStorage::READ);
    cv::Mat K2, D2;
    own["camera_matrix"] >> K2;
    own["distortion_coefficients"] >> D2;
    EXPECT_EQ(K2.at<double>(0, 0), got.f / got.dx);
    EXPECT_EQ(K2.at<double>(0, 2), got.u0);
    EXPECT_EQ(D2.at<double>(0), got.k1);
    // The last coefficient is k4 of a fisheye's four or k6 of the rational model's eight. A data
    // file with five standard coefficients would need a case of its own here, since its last value
    // is k3.
    EXPECT_EQ(D2.at<double>(static_cast<int>(D2.total()) - 1),
              got.model == LensModel::fisheye ? got.k4 : got.k6);
  }
}

TEST_P(ImportTable, DetectsTheFormat) {
  const ImportCase& c = GetParam();
  // The camera_info file read as an OpenCV one is still detected as ROS's.
  const lf::Format expected = std::string(c.name) == "ros_as_opencv" ? lf::Format::ros : c.format;
  EXPECT_EQ(lf::detect(kData + "/" + c.file), expected);
}

// GoogleTest accepts letters, digits and underscores in these names and needs them to differ.
INSTANTIATE_TEST_SUITE_P(Files, ImportTable, testing::ValuesIn(kImports),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Refusals ---------------------------------------------------------------------

// The one-line message of reading, or "" when it reads.
std::string refusal(lf::Format f, std::string_view text, lf::ReadOptions o = {}) {
  try {
    // The text is read under the name in.yml, which the messages must open with. The Intrinsics is
    // dropped, as the message alone matters.
    lf::read_text(f, text, "in.yml", o);
  } catch (const std::runtime_error& e) {
    // Another type of exception is not caught here and fails the test that called.
    const std::string m = e.what();
    EXPECT_EQ(m.find('\n'), std::string::npos) << m;
    EXPECT_EQ(m.rfind("'in.yml': ", 0), 0u) << m;
    return m;
  }
  // An empty result contains none of the expected messages, so a text that reads when it should be
  // refused fails its test.
  return "";
}

struct Refusal {
  const char* name;
  lf::Format format;
  // When empty, the test reads the data file of the format instead.
  std::string text;
  const char* message;  // a part of the message
  lf::ReadOptions options = {};
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

// Builds an OpenCV file from pieces that a case can spoil one at a time. K is the list after
// data:, while D starts at the column count and carries the rest of its matrix, as in "5\n   dt:
// d\n   data: [ ... ]". Nothing checks that the count and the list agree, which the cases of wrong
// sizes use. The extra text must be whole lines.
std::string opencv_yaml(const std::string& width, const std::string& K, const std::string& D,
                        const std::string& extra = "") {
  return "%YAML:1.0\n---\nimage_width: " + width + "\nimage_height: 960\n" +
         "camera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n   data: " + K +
         "\n" + "distortion_coefficients: !!opencv-matrix\n   rows: 1\n   cols: " + D + "\n" +
         extra;
}

// Has to stand above kRefusals, whose rows use it while they are built: objects in one source file
// are initialised in the order they are written.
const std::string kK = "[ 800., 0., 640., 0., 800., 480., 0., 0., 1. ]";

// The brackets balance, nested(3) being "[[[]]]", so the depth is what there is to refuse.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Each message is matched in part, so it should be long enough to tell its fault from others. In
// billion_aliases the values grow tenfold with each letter, 10 in a, 100 in b, up to 1000000 in f,
// from a few lines of text. In non_ascii_in_a_number the literal is split after \xa9, because the
// hex escape would otherwise take in the digits 40.
const Refusal kRefusals[] = {
    // Models refused by their names.
    {"ros_fov", lf::Format::ros, "", "distortion_model 'fov' is not read"},
    {"kalibr_omni", lf::Format::kalibr, "", "cam2 camera_model 'omni' is not read"},
    {"kalibr_fov", lf::Format::kalibr, "", "cam3 distortion_model 'fov' is not read"},
    {"colmap_thin_prism", lf::Format::colmap, "", "the model 'THIN_PRISM_FISHEYE'"},
    {"opencv_named_division", lf::Format::opencv,
     opencv_yaml("1280", kK, "4\n   dt: d\n   data: [ 0., 0., 0., 0. ]", "distortion_model: division\n"),
     "distortion_model 'division' is not a lens model read here"},
    {"opencv_thin_prism", lf::Format::opencv,
     opencv_yaml("1280", kK, "12\n   dt: d\n   data: [ 0.1, 0., 0., 0., 0., 0., 0., 0., 0.001, 0., 0., 0. ]"),
     "s1 = 0.001: the thin-prism and tilted-sensor terms are not modelled"},
    {"opencv_contradicts_the_caller", lf::Format::opencv,
     opencv_yaml("1280", kK, "8\n   dt: d\n   data: [ 0.1, 0., 0., 0., 0., 0.2, 0., 0. ]",
                 "distortion_model: rational\n"),
     "names the lens model rational, not fisheye as asked", {LensModel::fisheye, ""}},
    {"opencv_fisheye_count", lf::Format::opencv,
     opencv_yaml("1280", kK, "5\n   dt: d\n   data: [ 0.1, 0., 0., 0., 0. ]"),
     "the fisheye model takes 4", {LensModel::fisheye, ""}},
    // 4 values in a column, no model named: cv::fisheye::calibrate's file,
    // never read as the standard lens.
    {"opencv_column_of_four", lf::Format::opencv,
     "image_width: 1280\nimage_height: 960\ncamera_matrix: !!opencv-matrix\n   rows: 3\n"
     "   cols: 3\n   dt: d\n   data: " + kK + "\ndistortion_coefficients: !!opencv-matrix\n"
     "   rows: 4\n   cols: 1\n   dt: d\n   data: [ 0.03, -0.008, 0.001, -0.0001 ]\n",
     "is a column of 4 values and the file names no lens model: the fisheye's k1..k4 "
     "(cv::fisheye::calibrate) or the standard k1, k2, p1, p2; name the model: fisheye or "
     "standard"},
    {"ros_contradicts_the_caller", lf::Format::ros,
     "image_width: 1280\nimage_height: 960\ncamera_matrix:\n  rows: 3\n  cols: 3\n"
     "  data: [360, 0, 641.25, 0, 362.5, 478.875, 0, 0, 1]\ndistortion_model: equidistant\n"
     "distortion_coefficients:\n  rows: 1\n  cols: 4\n  data: [0.03, -0.008, 0.001, -0.0001]\n",
     "names the lens model fisheye, not rational as asked", {LensModel::rational, ""}},
    // The faults of the old reader.
    {"huge_width_not_wrapped", lf::Format::opencv,
     opencv_yaml("99999999999", kK, "5\n   dt: d\n   data: [ 0., 0., 0., 0., 0. ]"),
     "image_width = '99999999999' is outside 1 to 1048576"},
    {"long_row_refused_by_its_size", lf::Format::opencv,
     "image_width: 1280\nimage_height: 960\ncamera_matrix: !!opencv-matrix\n   rows: 1\n   cols: 40000\n   dt: d\n   data: [ " +
         [] {
           std::string s;
           // Gives 40000 zeros, with one more value after them. The expected message is about
           // cols, so the size has to be judged before the data and before the distortion entry
           // that this text lacks.
           for (int i = 0; i < 40000; ++i) s += "0., ";
           return s;
         }() + "1. ]\n",
     "camera_matrix cols = '40000' is outside 1 to 64"},
    {"data_shorter_than_its_size", lf::Format::opencv,
     opencv_yaml("1280", "[ 800., 0., 640. ]", "4\n   dt: d\n   data: [ 0., 0., 0., 0. ]"),
     "camera_matrix data has 3 values, not 9"},
    {"deep_brackets", lf::Format::opencv, "image_width: " + nested(100000) + "\n",
     "nests deeper than 32 levels"},
    {"deep_xml", lf::Format::opencv,
     "<?xml version=\"1.0\"?>\n<opencv_storage>" + [] {
       std::string s;
       // The elements are never closed, yet the refusal must be about the depth, reached long
       // before the end of the text.
       for (int i = 0; i < 5000; ++i) s += "<a>";
       return s;
     }(),
     "nests deeper than 32 levels"},
    {"nul_in_xml_header", lf::Format::opencv,
     [] {
       // The array keeps the bytes behind the NUL, and sizeof less one drops just the literal's
       // own terminator. A std::string made from the bare pointer would stop at the NUL. The 19
       // characters of <?xml version="1.0" come before it, hence offset 19.
       static constexpr char kText[] = "<?xml version=\"1.0\"\0?>\n<opencv_storage></opencv_storage>\n";
       return std::string(kText, sizeof kText - 1);
     }(),
     "has a NUL byte at offset 19"},
    {"non_ascii_in_a_number", lf::Format::opencv,
     opencv_yaml("1280", "[ 800., 0., 6\xc3\xa9" "40., 0., 800., 480., 0., 0., 1. ]",
                 "4\n   dt: d\n   data: [ 0., 0., 0., 0. ]"),
     "camera_matrix data value 3 = '6\\xc3\\xa940.' is not a number"},
    {"billion_aliases", lf::Format::opencv,
     "a: &a [1, 1, 1, 1, 1, 1, 1, 1, 1, 1]\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
     "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\nd: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
     "e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\nf: [*e, *e, *e, *e, *e, *e, *e, *e, *e, *e]\n",
     "has more than 100000 values"},
    {"not_yaml", lf::Format::ros, "image_width: [1280\n", "is not YAML that can be read"},
    {"no_model_ros", lf::Format::ros, "image_width: 1280\nimage_height: 960\ncamera_matrix:\n  rows: 3\n  cols: 3\n  data: [800, 0, 640, 0, 800, 480, 0, 0, 1]\n",
     "has no distortion_model"},
    {"skew", lf::Format::opencv,
     opencv_yaml("1280", "[ 800., 0.5, 640., 0., 800., 480., 0., 0., 1. ]",
                 "4\n   dt: d\n   data: [ 0., 0., 0., 0. ]"),
     "camera_matrix has skew 0.5"},
    {"colmap_several_no_id", lf::Format::colmap, "1 PINHOLE 640 480 500 500 320 240\n2 PINHOLE 640 480 500 500 320 240\n",
     "holds the cameras 1, 2: choose one by id"},
    {"colmap_missing_id", lf::Format::colmap, "1 PINHOLE 640 480 500 500 320 240\n",
     "has no camera 9 (it holds 1)", {std::nullopt, "9"}},
    {"colmap_param_count", lf::Format::colmap, "1 OPENCV 640 480 500 500 320 240 0.1\n",
     "OPENCV takes 8 parameters, the line has 5"},
    {"kalibr_several_no_name", lf::Format::kalibr, "", "holds the cameras cam0, cam1, cam2, cam3: choose one by name"},
    {"kalibr_missing", lf::Format::kalibr, "", "has no camera 'cam7'", {std::nullopt, "cam7"}},
};

class Refusals : public testing::TestWithParam<Refusal> {};

TEST_P(Refusals, NameTheFileAndTheProblemOnOneLine) {
  const Refusal& r = GetParam();
  std::string text = r.text;
  // Formats other than ROS and kalibr fall through to the COLMAP file, so an OpenCV row must bring
  // its own text.
  if (text.empty()) {
    const char* file = r.format == lf::Format::ros      ? "ros_unknown_model.yaml"
                       : r.format == lf::Format::kalibr ? "kalibr_camchain.yaml"
                                                        : "colmap_cameras.txt";
    std::ifstream in(kData + "/" + file);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  lf::ReadOptions o = r.options;
  // These rows share a file with others and get their camera here, by the row's name. If a row is
  // renamed, the name here must follow, or the reader asks for a choice of camera instead of
  // refusing the model.
  if (std::string(r.name) == "kalibr_omni") o.camera = "cam2";
  if (std::string(r.name) == "kalibr_fov") o.camera = "cam3";
  if (std::string(r.name) == "colmap_thin_prism") o.camera = "8";
  const std::string m = refusal(r.format, text, o);
  EXPECT_NE(m.find(r.message), std::string::npos) << m;
}

INSTANTIATE_TEST_SUITE_P(Files, Refusals, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// A YAML file without its %YAML line (as ROS writes them) reads as with it.
TEST(OpenCvReader, ReadsYamlWithoutItsHeader) {
  const std::string with = opencv_yaml("1280", kK, "5\n   dt: d\n   data: [ -0.1, 0.01, 0., 0., 0. ]");
  // Skips the four characters of the separator as well, so the text starts at image_width.
  const std::string without = with.substr(with.find("---\n") + 4);
  expect_same_camera(lf::read_text(lf::Format::opencv, without, "a"),
                     lf::read_text(lf::Format::opencv, with, "b"));
}

// Four coefficients: a row is the standard lens (k1, k2, p1, p2); a column,
// what cv::fisheye::calibrate writes, is read only as the model the file
// (fisheye_model, distortion_model) or the caller names.
TEST(OpenCvReader, FourCoefficientsTakeTheModelNamed) {
  // Four different nonzero values, so the fourth shows which field it landed in.
  const std::string k = "[ 0.03, -0.008, 0.001, -0.0001 ]";
  const auto file = [&](const char* shape, const std::string& extra) {
    return "image_width: 1280\nimage_height: 960\ncamera_matrix: !!opencv-matrix\n   rows: 3\n"
           "   cols: 3\n   dt: d\n   data: " + kK + "\ndistortion_coefficients: !!opencv-matrix\n" +
           shape + "   dt: d\n   data: " + k + "\n" + extra;
  };
  const char* row = "   rows: 1\n   cols: 4\n";
  const char* column = "   rows: 4\n   cols: 1\n";
  struct Case {
    const char* name;
    std::string text;
    // What the caller names; nullopt leaves the choice to the file.
    std::optional<LensModel> asked;
    LensModel model;
  };
  for (const Case& c : {Case{"row", file(row, ""), std::nullopt, LensModel::standard},
                        Case{"column_not_fisheye", file(column, "fisheye_model: 0\n"), std::nullopt,
                             LensModel::standard},
                        Case{"column_fisheye", file(column, "fisheye_model: 1\n"), std::nullopt,
                             LensModel::fisheye},
                        Case{"column_named", file(column, "distortion_model: equidistant\n"),
                             std::nullopt, LensModel::fisheye},
                        Case{"column_asked_standard", file(column, ""), LensModel::standard,
                             LensModel::standard},
                        Case{"column_asked_fisheye", file(column, ""), LensModel::fisheye,
                             LensModel::fisheye}}) {
    SCOPED_TRACE(c.name);
    lf::ReadOptions o;
    o.model = c.asked;
    const Intrinsics in = lf::read_text(lf::Format::opencv, c.text, "in.yml", o);
    EXPECT_EQ(in.model, c.model);
    // The fourth value is the fisheye's k4 or the standard lens's p2.
    EXPECT_EQ(c.model == LensModel::fisheye ? in.k4 : in.p2, -0.0001);
  }
  // Asked for by the programs' option, the refusal names it.
  lf::ReadOptions o;
  // Stands in the message directly before the model's name, hence the space at its end: "--model "
  // and "fisheye" give "--model fisheye".
  o.model_option = "--model ";
  EXPECT_NE(refusal(lf::Format::opencv, file(column, ""), o)
                .find("pass --model fisheye for a file of cv::fisheye::calibrate (--model "
                      "standard for the other)"),
            std::string::npos);
}

// A missing file and a folder are named.
TEST(OpenCvReader, NamesAMissingFile) {
  try {
    lf::read(lf::Format::ros, kData + "/none.yaml");
    // Reached when the read returns without throwing; it ends the test at once.
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "'" + kData + "/none.yaml': no such file");
  }
  // The folder itself as the path. Just the type of the exception is checked here, not its words.
  EXPECT_THROW(lf::read(lf::Format::ros, kData), std::runtime_error);
}

// ---- Exporters ----------------------------------------------------------------------

class Exporters : public testing::TestWithParam<const Truth*> {};

// Takes a camera through an exporter and back. Because expect_same_camera compares bits, the
// exporters must write enough digits for each double to return unchanged.
TEST_P(Exporters, ReadBackByOpenCvAndByTheReaders) {
  const Intrinsics in = lf::read(lf::Format::opencv, opencv_file(*GetParam()));
  // Both rounds use one path, the ROS text overwriting the OpenCV one, so each round must finish
  // its reads before the next begins.
  for (const bool ros : {false, true}) {
    SCOPED_TRACE(ros ? "ros" : "opencv");
    const std::string text = ros ? lf::ros_text(in, "front") : lf::opencv_text(in);
    const std::string path =
        testing::TempDir() + "lensfiles_export_" + std::to_string(::getpid()) + ".yml";
    {
      // The enclosing block closes the stream, which flushes it. Were it still open, the read
      // below could find a file cut short.
      std::ofstream out(path);
      out << text;
    }
    expect_same_camera(lf::read(ros ? lf::Format::ros : lf::Format::opencv, path), in);
    // Both exports have the same file name, so detection has to tell them apart by their contents.
    EXPECT_EQ(lf::detect(path), ros ? lf::Format::ros : lf::Format::opencv);
    if (ros) continue;
    // cv::FileStorage reads what the exporter wrote.
    cv::FileStorage fs(path, cv::FileStorage::READ);
    cv::Mat K, D;
    fs["camera_matrix"] >> K;
    fs["distortion_coefficients"] >> D;
    EXPECT_EQ(K.at<double>(0, 0), in.f / in.dx);
    EXPECT_EQ(K.at<double>(1, 2), in.height - in.v0);
    EXPECT_EQ(static_cast<int>(fs["image_width"]), in.width);
    // A standard lens is exported with five values even when the Truth lists four: kPinhole's four
    // zeros come back as five. The fisheye keeps its four and the rational model its eight.
    EXPECT_EQ(D.total(), GetParam()->dist.size() == 4 && in.model != LensModel::fisheye
                             ? 5u
                             : GetParam()->dist.size());
    EXPECT_EQ(D.at<double>(0, 0), in.k1);
    EXPECT_EQ(static_cast<std::string>(fs["distortion_model"]),
              groundcam::lens_model_name(in.model));
  }
}

// One camera for each count and model: five standard coefficients, eight rational, four fisheye
// and four standard. The parameters are pointers, hence the arrow in the name.
INSTANTIATE_TEST_SUITE_P(Cameras, Exporters,
                         testing::Values(&kStandard, &kRational, &kFisheye, &kPinhole),
                         [](const auto& info) { return std::string(info.param->name); });

// The exporters report a bad argument as std::invalid_argument, whereas the readers throw
// std::runtime_error for a bad file.
TEST(Exporters, RefuseWhatNoCameraHas) {
  Intrinsics in = Intrinsics::from_pixels(800, 800, 640, 480, 1280, 960);
  in.k5 = 0.1;  // not a term of the standard model
  EXPECT_THROW(lf::opencv_text(in), std::invalid_argument);
  // Cleared so that the line break in the name is the one thing left to refuse.
  in.k5 = 0;
  EXPECT_THROW(lf::ros_text(in, "a\nb"), std::invalid_argument);
}

}  // namespace
