// Reading the photo and finding the window system.
#pragma once

#include <opencv2/core.hpp>

#include <string>

namespace zoneview {

// The photo at `path` as cv::imread reads it in its default colour mode
// (8-bit, three channels, blue-green-red), or an empty image when the file is
// missing, unreadable or not a complete decodable image. A JPEG cut short
// before its end-of-image marker counts as unreadable: its decoder would fill
// the missing part with grey and only warn. So does a header that claims more
// pixels than OpenCV reads or than can be allocated. An EXIF orientation is
// applied, as the default colour read does: a photo tagged as turned comes
// back upright, in its turned size. The decoders' own messages are kept off
// standard error; the caller reports the failure in its own words.
cv::Mat read_photo(const std::string& path);

// The bundled sample scene: share/groundcam/sample-scene.png beside the
// directory of the running program (bin/), in the build tree and in an
// installed tree alike.
std::string builtin_photo_path();

// Why no window can be opened, or an empty text when one can. OpenCV's
// window backend ends the whole process when it cannot reach its window
// system, so this is asked first. With no platform chosen through
// QT_QPA_PLATFORM the X display named by DISPLAY must accept a connection.
std::string window_system_problem();

}  // namespace zoneview
