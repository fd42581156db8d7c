// The entry of the OpenCV reader's module: read_opencv_file, its exception
// turned into a message for the program that loaded it.
#include <exception>

#include "opencv_reader.h"

extern "C" __attribute__((visibility("default"))) bool groundcam_read_opencv_intrinsics(
    const std::string& path, groundcam::Intrinsics& out, std::string& message) {
  try {
    out = groundcam_tools::read_opencv_file(path);
    return true;
  } catch (const std::exception& e) {
    message = e.what();
    return false;
  }
}
