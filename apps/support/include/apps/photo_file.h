// The programs' photos: read within a size limit, written whole or not at all.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace apps {

// The largest photo read, in pixels: far above any camera frame, and a bound
// on the memory (three bytes a pixel) and time a hostile header can demand.
inline constexpr std::uint64_t kMaxPhotoPixels = 100'000'000;
inline constexpr const char* kMaxPhotoText = "100 megapixels";

// A photo whose size is above kMaxPhotoPixels; what() names its size and the
// limit.
class PhotoTooLarge : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The photo at `path` as cv::imread reads it in its default colour mode
// (8-bit, three channels, blue-green-red), or an empty image when the file is
// missing, unreadable or not a complete decodable image. A JPEG cut short
// before its end-of-image marker counts as unreadable: its decoder would fill
// the missing part with grey and only warn; bytes after the end-of-image
// marker are no part of the picture and are ignored, as the decoder does.
// A header that claims more pixels than OpenCV reads or than can be
// allocated makes the photo unreadable too. An EXIF orientation is applied,
// as the default colour read does: a photo tagged as turned comes back
// upright, in its turned size. The decoders' own messages are kept off
// standard error; the caller reports the failure in its own words, and
// *why (when given) gets the reason in a few words: the system's error, a
// directory, an empty file, a JPEG cut short, a video (to give as --video),
// not a picture that can be decoded.
// Throws PhotoTooLarge for a photo of more than kMaxPhotoPixels. The size of
// a PNG, JPEG, BMP, TIFF, WebP, PNM (PBM, PGM, PPM, PAM, PFM) or Sun raster
// file is read from its header, before anything is decoded; other formats
// are checked once decoded.
cv::Mat read_photo(const std::string& path, std::string* why = nullptr);

// Writes `image` to `target`, its format chosen by the extension, without
// ever leaving a partial file: the photo is written to a new file in the
// target's folder, which then replaces the target in one rename. A target
// that is a symbolic link has the file it names replaced. On failure only the
// new file is removed, and the target is left as it was; the reason is
// returned, in a few words (empty on success). The encoders' own messages
// are kept off standard error. A target that exists and is not a regular
// file (a device, a FIFO, a directory) is refused.
std::string save_photo(const std::string& target, const cv::Mat& image);

}  // namespace apps
