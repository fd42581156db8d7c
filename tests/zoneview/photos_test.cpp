// zoneview on the photos a user may really hand over: other sizes, other
// pixel formats, a JPEG that asks to be turned, a header that claims a vast
// image, files that only look like images. Each is either marked the usual
// way or refused as unreadable; none ends the program any other way.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "process.h"
#include "zoneview_support.h"

namespace {

using testing_support::lines;
using testing_support::run;
using namespace zoneview_test;

// ---- Making the files ------------------------------------------------------

cv::Mat scene() { return cv::imread(kSampleScene); }

std::string encoded(const std::string& ext, const cv::Mat& image,
                    const std::vector<int>& params = {}) {
  std::vector<unsigned char> bytes;
  EXPECT_TRUE(cv::imencode(ext, image, bytes, params)) << ext;
  return std::string(bytes.begin(), bytes.end());
}

std::string big_endian(std::uint32_t v, int bytes) {
  std::string s;
  for (int i = bytes - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

std::string little_endian(std::uint32_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// The CRC-32 of PNG chunks (reflected polynomial 0xEDB88320), bit by bit.
std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char ch : bytes) {
    crc ^= static_cast<unsigned char>(ch);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

const std::string kPngSignature = "\x89PNG\r\n\x1a\n";

// One PNG chunk: length, type, data, and the CRC over type and data.
std::string png_chunk(const std::string& type, const std::string& data) {
  return big_endian(static_cast<std::uint32_t>(data.size()), 4) + type + data +
         big_endian(crc32(type + data), 4);
}

// An 8-bit colour image header for a width x height PNG.
std::string png_header(std::uint32_t width, std::uint32_t height) {
  return png_chunk("IHDR", big_endian(width, 4) + big_endian(height, 4) +
                               std::string("\x08\x02\x00\x00\x00", 5));
}

// A zlib stream of eight zero bytes (one stored block): far less image data
// than any header below asks for.
const std::string kTinyZlib("\x78\x01\x01\x08\x00\xf7\xff\0\0\0\0\0\0\0\0\x00\x08\x00\x01", 19);

std::string png_claiming(std::uint32_t width, std::uint32_t height) {
  return kPngSignature + png_header(width, height) + png_chunk("IDAT", kTinyZlib) +
         png_chunk("IEND", "");
}

// A BMP header for a width x height 24-bit image, followed by a few pixels.
std::string bmp_claiming(std::uint32_t width, std::uint32_t height) {
  const std::string info = little_endian(40, 4) + little_endian(width, 4) +
                           little_endian(height, 4) + little_endian(1, 2) + little_endian(24, 2) +
                           std::string(24, '\0');
  const std::string pixels(48, '\x7f');
  return "BM" + little_endian(static_cast<std::uint32_t>(14 + info.size() + pixels.size()), 4) +
         little_endian(0, 4) + little_endian(static_cast<std::uint32_t>(14 + info.size()), 4) +
         info + pixels;
}

// A JPEG's start-of-frame segment (FF C0) with its size fields replaced:
// FF C0, length (2), precision (1), height (2), width (2).
std::string jpeg_claiming(std::string jpeg, std::uint32_t width, std::uint32_t height) {
  const auto sof = jpeg.find("\xff\xc0");
  EXPECT_NE(sof, std::string::npos);
  jpeg.replace(sof + 5, 4, big_endian(height, 2) + big_endian(width, 2));
  return jpeg;
}

// An EXIF segment (APP1) holding one IFD with one entry, the orientation
// tag 0x0112 as a SHORT, in big-endian TIFF layout.
std::string exif_orientation(std::uint16_t orientation) {
  const std::string tiff = std::string("MM\0\x2a", 4) + big_endian(8, 4) +  // header
                           big_endian(1, 2) +                               // one entry
                           big_endian(0x0112, 2) + big_endian(3, 2) + big_endian(1, 4) +
                           big_endian(orientation, 2) + big_endian(0, 2) +
                           big_endian(0, 4);  // no next IFD
  const std::string body = std::string("Exif\0\0", 6) + tiff;
  return "\xff\xe1" + big_endian(static_cast<std::uint32_t>(body.size() + 2), 2) + body;
}

// The JPEG with an APP1 segment inserted right after its start-of-image
// marker, where cameras put their EXIF data.
std::string with_segment(const std::string& jpeg, const std::string& segment) {
  EXPECT_EQ(jpeg.substr(0, 2), "\xff\xd8");
  return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

// ---- The table -------------------------------------------------------------

// A photo made in the scratch directory, and the image the default colour
// read must give for it (8-bit, three channels), or none when it must be
// refused as unreadable. A photo whose size is not of the frame's aspect
// ratio is refused for its size.
struct Photo {
  std::string path;
  std::optional<cv::Mat> decoded;
  std::string refusal = kUnreadable;  // the line said when refused
  bool wrong_shape = false;
};

struct PhotoCase {
  const char* name;
  Photo (*make)(const Scratch&);
  bool red_visible;  // some part of a segment falls inside the photo
};

void PrintTo(const PhotoCase& c, std::ostream* os) { *os << c.name; }

Photo marked(const Scratch& s, const std::string& name, const std::string& bytes,
             const cv::Mat& decoded) {
  return {s.write(name, bytes), decoded};
}

Photo refused(const Scratch& s, const std::string& name, const std::string& bytes) {
  return {s.write(name, bytes), std::nullopt};
}

Photo wrong_shape(const Scratch& s, const std::string& name, const std::string& bytes,
                  const cv::Mat& decoded) {
  return {s.write(name, bytes), decoded, kUnreadable, true};
}

// Refused from its header for its size, before anything is decoded.
Photo too_large(const Scratch& s, const std::string& name, const std::string& bytes,
                std::uint64_t width, std::uint64_t height) {
  const std::string path = s.write(name, bytes);
  return {path, std::nullopt, size_refusal(path, width, height)};
}

// A TIFF whose one image directory gives the size as two LONG entries.
std::string tiff_claiming(std::uint32_t width, std::uint32_t height) {
  auto entry = [](std::uint32_t tag, std::uint32_t value) {
    return little_endian(tag, 2) + little_endian(4, 2) + little_endian(1, 4) +
           little_endian(value, 4);
  };
  return std::string("II*\0", 4) + little_endian(8, 4) + little_endian(2, 2) +
         entry(256, width) + entry(257, height) + little_endian(0, 4) + std::string(64, '\0');
}

// An extended WebP header (VP8X) with the canvas size, stored less one.
std::string webp_claiming(std::uint32_t width, std::uint32_t height) {
  const std::string vp8x = "VP8X" + little_endian(10, 4) + little_endian(0, 4) +
                           little_endian(width - 1, 3) + little_endian(height - 1, 3);
  return "RIFF" + little_endian(static_cast<std::uint32_t>(4 + vp8x.size()), 4) + "WEBP" +
         vp8x + std::string(64, '\0');
}

// The JPEG of the scene as the decoder gives it, with no orientation tag.
cv::Mat decoded_jpeg(const std::string& bytes) {
  const std::vector<unsigned char> buf(bytes.begin(), bytes.end());
  return cv::imdecode(buf, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
}

// The scene's JPEG with bytes after its end-of-image marker, which the
// decoder ignores.
Photo jpeg_with_trailer(const Scratch& s, const std::string& name, const std::string& trailer) {
  const std::string jpeg = encoded(".jpg", scene());
  return marked(s, name, jpeg + trailer, decoded_jpeg(jpeg));
}

const PhotoCase kPhotos[] = {
    // ---- Other shapes: the calibration does not fit them, so they are
    // refused rather than marked at the frame's positions (zones_test.cpp
    // has the photos of the frame's shape that are scaled).
    {"larger_canvas",
     [](const Scratch& s) {
       cv::Mat big(1500, 1800, CV_8UC3, cv::Scalar(40, 90, 30));
       scene().copyTo(big(cv::Rect(0, 0, 1280, 960)));
       return wrong_shape(s, "large.png", encoded(".png", big), big);
     },
     false},
    {"stretched_wide",
     [](const Scratch& s) {
       cv::Mat wide;
       cv::resize(scene(), wide, cv::Size(2560, 480), 0, 0, cv::INTER_NEAREST);
       return wrong_shape(s, "wide.png", encoded(".png", wide), wide);
     },
     false},
    {"one_pixel",
     [](const Scratch& s) {
       const cv::Mat dot(1, 1, CV_8UC3, cv::Scalar(1, 2, 3));
       return wrong_shape(s, "dot.png", encoded(".png", dot), dot);
     },
     false},

    // ---- Other pixel formats: the default colour read makes each 8-bit BGR.
    {"grayscale_png",
     [](const Scratch& s) {
       cv::Mat gray, bgr;
       cv::cvtColor(scene(), gray, cv::COLOR_BGR2GRAY);
       cv::cvtColor(gray, bgr, cv::COLOR_GRAY2BGR);  // each grey in all three
       return marked(s, "gray.png", encoded(".png", gray), bgr);
     },
     true},
    {"sixteen_bit_png",
     [](const Scratch& s) {
       // v * 257 has v as its high byte, the byte the 8-bit read keeps.
       cv::Mat deep;
       scene().convertTo(deep, CV_16UC3, 257);
       return marked(s, "deep.png", encoded(".png", deep), scene());
     },
     true},
    {"sixteen_bit_grayscale_png",
     [](const Scratch& s) {
       cv::Mat gray, deep, bgr;
       cv::cvtColor(scene(), gray, cv::COLOR_BGR2GRAY);
       gray.convertTo(deep, CV_16UC1, 257);
       cv::cvtColor(gray, bgr, cv::COLOR_GRAY2BGR);
       return marked(s, "deep-gray.png", encoded(".png", deep), bgr);
     },
     true},
    {"png_with_alpha",
     [](const Scratch& s) {
       // Alpha from fully transparent to opaque across the photo: the colour
       // read drops it and keeps the colours as they are.
       cv::Mat bgra;
       cv::cvtColor(scene(), bgra, cv::COLOR_BGR2BGRA);
       for (int r = 0; r < bgra.rows; ++r)
         for (int c = 0; c < bgra.cols; ++c)
           bgra.at<cv::Vec4b>(r, c)[3] = static_cast<uchar>(c % 256);
       return marked(s, "alpha.png", encoded(".png", bgra), scene());
     },
     true},

    // ---- A JPEG whose EXIF data asks for it to be turned. The default colour
    // read turns it upright, as a viewer shows it: turned a quarter, it is
    // of another shape than the frame and refused.
    {"jpeg_exif_rotate_90",
     [](const Scratch& s) {
       const std::string jpeg = encoded(".jpg", scene());
       cv::Mat upright;
       cv::rotate(decoded_jpeg(jpeg), upright, cv::ROTATE_90_CLOCKWISE);
       return wrong_shape(s, "turned.jpg", with_segment(jpeg, exif_orientation(6)), upright);
     },
     false},
    {"jpeg_exif_rotate_180",
     [](const Scratch& s) {
       const std::string jpeg = encoded(".jpg", scene());
       cv::Mat upright;
       cv::rotate(decoded_jpeg(jpeg), upright, cv::ROTATE_180);
       return marked(s, "upside-down.jpg", with_segment(jpeg, exif_orientation(3)), upright);
     },
     true},
    {"jpeg_exif_upright",
     [](const Scratch& s) {
       const std::string jpeg = encoded(".jpg", scene());
       return marked(s, "upright.jpg", with_segment(jpeg, exif_orientation(1)), decoded_jpeg(jpeg));
     },
     true},
    {"jpeg_exif_pointing_past_its_end",
     [](const Scratch& s) {
       // The IFD offset points far beyond the segment: the EXIF data is
       // ignored, the picture itself is fine.
       std::string exif = exif_orientation(6);
       exif.replace(4 + 6 + 4, 4, big_endian(0x7FFFFFF0u, 4));
       const std::string jpeg = encoded(".jpg", scene());
       return marked(s, "bad-exif.jpg", with_segment(jpeg, exif), decoded_jpeg(jpeg));
     },
     true},

    // ---- Headers that claim more pixels than the limit of 100 megapixels:
    // refused with their size, before anything is decoded.
    {"png_claiming_50000_squared",
     [](const Scratch& s) {
       return too_large(s, "vast.png", png_claiming(50000, 50000), 50000, 50000);
     },
     false},
    {"png_claiming_32768_squared",
     [](const Scratch& s) {
       // OpenCV's own limit, far above this one.
       return too_large(s, "edge.png", png_claiming(32768, 32768), 32768, 32768);
     },
     false},
    {"png_claiming_one_row_above_the_limit",
     [](const Scratch& s) {
       return too_large(s, "above.png", png_claiming(10000, 10001), 10000, 10001);
     },
     false},
    {"png_claiming_exactly_the_limit",
     [](const Scratch& s) {
       // 10000 x 10000 is allowed: the read goes ahead and finds eight bytes
       // where three hundred megabytes should be.
       return refused(s, "at-limit.png", png_claiming(10000, 10000));
     },
     false},
    {"png_claiming_the_widest_row",
     [](const Scratch& s) {
       return too_large(s, "vast-row.png", png_claiming(0x7FFFFFFFu, 1), 0x7FFFFFFFu, 1);
     },
     false},
    {"jpeg_claiming_65000_squared",
     [](const Scratch& s) {
       return too_large(s, "vast.jpg", jpeg_claiming(encoded(".jpg", scene()), 65000, 65000),
                        65000, 65000);
     },
     false},
    {"bmp_claiming_50000_squared",
     [](const Scratch& s) {
       return too_large(s, "vast.bmp", bmp_claiming(50000, 50000), 50000, 50000);
     },
     false},
    {"tiff_claiming_50000_squared",
     [](const Scratch& s) {
       return too_large(s, "vast.tif", tiff_claiming(50000, 50000), 50000, 50000);
     },
     false},
    {"webp_claiming_16384_squared",
     [](const Scratch& s) {
       return too_large(s, "vast.webp", webp_claiming(16384, 16384), 16384, 16384);
     },
     false},
    {"ppm_claiming_50000_squared",
     [](const Scratch& s) {
       return too_large(s, "vast.ppm", "P6\n# big\n50000 50000\n255\n" + std::string(64, '\x7f'),
                        50000, 50000);
     },
     false},

    // ---- A whole JPEG with bytes after its end-of-image marker, as some
    // cameras and tools leave them: the decoder stops at the marker.
    {"jpeg_trailer_scan_marker",
     [](const Scratch& s) { return jpeg_with_trailer(s, "trailer-sos.jpg", "\xff\xda"); }, true},
    {"jpeg_trailer_start_marker",
     [](const Scratch& s) { return jpeg_with_trailer(s, "trailer-soi.jpg", "\xff\xd8\xff"); },
     true},
    {"jpeg_trailer_zeros",
     [](const Scratch& s) { return jpeg_with_trailer(s, "trailer-zeros.jpg", std::string(4096, '\0')); },
     true},
    {"jpeg_trailer_text",
     [](const Scratch& s) { return jpeg_with_trailer(s, "trailer-text.jpg", "edited with a tool\n"); },
     true},
    {"jpeg_trailer_second_jpeg_cut",
     [](const Scratch& s) {
       const std::string jpeg = encoded(".jpg", scene());
       return jpeg_with_trailer(s, "trailer-jpeg.jpg", jpeg.substr(0, jpeg.size() / 2));
     },
     true},

    // ---- Files that only claim to be images.
    {"words_named_jpg",
     [](const Scratch& s) { return refused(s, "notes.jpg", "a list of things to buy\n"); }, false},
    {"png_signature_then_garbage",
     [](const Scratch& s) {
       return refused(s, "sig.png", kPngSignature + std::string(200, '\x5a'));
     },
     false},
    {"png_header_then_garbage_data",
     [](const Scratch& s) {
       return refused(s, "noise.png",
                      kPngSignature + png_header(64, 48) +
                          png_chunk("IDAT", std::string(300, '\x5a')) + png_chunk("IEND", ""));
     },
     false},
    {"png_too_little_data",
     [](const Scratch& s) {
       // A well-formed file whose one data chunk holds eight bytes of a
       // 64 x 48 image.
       return refused(s, "short.png", png_claiming(64, 48));
     },
     false},
    {"png_with_a_wrong_header_crc",
     [](const Scratch& s) {
       std::string png = encoded(".png", scene());
       png[8 + 8 + 13] ^= 0x01;  // first byte of the IHDR CRC
       return refused(s, "crc.png", png);
     },
     false},
    {"jpeg_markers_around_garbage",
     [](const Scratch& s) {
       return refused(s, "hollow.jpg", "\xff\xd8" + std::string(200, '\x5a') + "\xff\xd9");
     },
     false},
    {"jpeg_named_png",
     [](const Scratch& s) {
       // The content decides, not the name: this one is a whole picture.
       const std::string jpeg = encoded(".jpg", scene());
       return marked(s, "really-a-jpeg.png", jpeg, decoded_jpeg(jpeg));
     },
     true},
};

// The photo as zoneview must leave it: the four segments drawn on the decoded
// image at the frame's positions, clipped to its size.
cv::Mat marked_as_usual(cv::Mat image) {
  for (const auto& [xs, ys] : searches(kZone)) {
    EXPECT_FALSE(xs.empty());
    if (xs.empty()) continue;
    cv::line(image, drawing_position(xs.front(), ys.front()),
             drawing_position(xs.back(), ys.back()), cv::Scalar(0, 0, 255), 1);
  }
  return image;
}

class UserPhoto : public testing::TestWithParam<PhotoCase> {};

TEST_P(UserPhoto, IsMarkedOrRefusedNeverCrashes) {
  const PhotoCase& c = GetParam();
  Scratch scratch;
  const Photo photo = c.make(scratch);
  const std::string saved = scratch.path("out.png");
  const auto o = run({kZoneview, "--no-window", "--save", saved, photo.path});
  ASSERT_EQ(o.signal, 0) << "ended by a signal: " << o.err;

  if (photo.wrong_shape) {
    EXPECT_EQ(o.status, 6);
    EXPECT_EQ(o.out, "");
    const auto err = lines(o.err);
    ASSERT_EQ(err.size(), 1u) << o.err;
    EXPECT_NE(err[0].find("aspect ratio"), std::string::npos) << err[0];
    EXPECT_FALSE(std::filesystem::exists(saved)) << "nothing is saved";
    return;
  }
  if (!photo.decoded) {
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    if (photo.refusal == kUnreadable) {
      // The line zoneview has always printed, then the file and why.
      const auto err = lines(o.err);
      ASSERT_EQ(err.size(), 2u) << o.err;
      EXPECT_EQ(err[0], kUnreadable);
      EXPECT_EQ(err[1].rfind("zoneview: cannot read the photo '" + photo.path + "': ", 0), 0u)
          << err[1];
    } else {
      EXPECT_EQ(o.err, photo.refusal + "\n");
    }
    EXPECT_TRUE(read_file(saved).empty()) << "nothing is saved";
    return;
  }

  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(lines(o.out), expected_lines(kZone));

  const cv::Mat out = cv::imread(saved, cv::IMREAD_UNCHANGED);
  ASSERT_FALSE(out.empty()) << saved;
  EXPECT_EQ(out.type(), CV_8UC3) << "8-bit, three channels";
  ASSERT_EQ(photo.decoded->type(), CV_8UC3);
  ASSERT_EQ(out.size(), photo.decoded->size());

  const cv::Mat want = marked_as_usual(photo.decoded->clone());
  cv::Mat differs;
  cv::compare(out.reshape(1), want.reshape(1), differs, cv::CMP_NE);
  EXPECT_EQ(cv::countNonZero(differs), 0) << "the saved photo is not the decoded one "
                                             "with the four segments";
  cv::Mat red;
  cv::inRange(out, cv::Scalar(0, 0, 255), cv::Scalar(0, 0, 255), red);
  EXPECT_EQ(cv::countNonZero(red) > 0, c.red_visible);
}

INSTANTIATE_TEST_SUITE_P(Photos, UserPhoto, testing::ValuesIn(kPhotos),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A decompression bomb ---------------------------------------------------

// Appends bits to a deflate stream, least significant bit first.
class BitWriter {
 public:
  void put(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) push((value >> i) & 1u);
  }
  // A Huffman code, which deflate stores most significant bit first.
  void code(std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) push((value >> i) & 1u);
  }
  std::string take() {
    if (used_ > 0) bytes_ += static_cast<char>(current_);
    return std::move(bytes_);
  }

 private:
  void push(std::uint32_t bit) {
    current_ |= bit << used_;
    if (++used_ == 8) {
      bytes_ += static_cast<char>(current_);
      current_ = 0;
      used_ = 0;
    }
  }
  std::string bytes_;
  std::uint32_t current_ = 0;
  int used_ = 0;
};

// A zlib stream of `length` zero bytes, one fixed-code block: a literal
// zero, then copies of 258 bytes from one byte back (13 bits each).
// `length` - 1 must be a multiple of 258.
std::string zlib_zeros(std::uint64_t length) {
  BitWriter bits;
  bits.put(1, 1);          // the final block
  bits.put(1, 2);          // fixed codes
  bits.code(0x30, 8);      // literal 0
  for (std::uint64_t left = length - 1; left > 0; left -= 258) {
    bits.code(0xC5, 8);    // length 258 (code 285)
    bits.code(0, 5);       // distance 1
  }
  bits.code(0, 7);         // end of block
  const std::uint64_t adler = (length % 65521) << 16 | 1;  // all bytes zero
  return "\x78\x01" + bits.take() + big_endian(static_cast<std::uint32_t>(adler), 4);
}

// The CRC-32 of PNG chunks, table-driven: the bomb's data chunk is large.
std::uint32_t fast_crc32(const std::string& bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char ch : bytes) crc = table[(crc ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// A black 30000-pixel-wide colour PNG of about as many rows, whose data
// really inflates to the 2.7 GB it declares: a file of some 17 MB.
TEST(DecompressionBomb, IsRefusedFromItsHeaderWithItsSize) {
  const std::uint32_t width = 30000;
  std::uint32_t height = 30000;
  const std::uint64_t row = 1 + 3 * std::uint64_t{width};  // filter byte, pixels
  while ((height * row - 1) % 258 != 0) ++height;
  const std::string data = "IDAT" + zlib_zeros(height * row);
  const std::string png = kPngSignature + png_header(width, height) +
                          big_endian(static_cast<std::uint32_t>(data.size() - 4), 4) + data +
                          big_endian(fast_crc32(data), 4) + png_chunk("IEND", "");
  Scratch scratch;
  const std::string photo = scratch.write("bomb.png", png);
  // Decoding it would take many seconds and gigabytes; the refusal takes
  // none of that, so a run still going after this long has failed.
  const auto o = run({kZoneview, "--no-window", photo}, {}, std::chrono::seconds(10));
  ASSERT_FALSE(o.timed_out) << "the photo was decoded";
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, size_refusal(photo, width, height) + "\n");
}

}  // namespace
