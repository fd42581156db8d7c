// Camera parameter provider: the calibration of the one camera that the
// groundcam and gradekit libraries describe.
//
// A default-constructed Model holds either the built-in reference camera or,
// when the environment variable GROUNDCAM_CALIBRATION names a file, the eight
// values read from that file. The file is read once per process, by the first
// default construction; every later default-constructed Model of the process
// gets the same values, or fails with the same error, whatever the file or the
// variable hold by then. The libraries construct one Model each when they are
// loaded and copy its values; nothing reads the provider afterwards.
//
// A calibration file is a regular file of at most 1 MiB, or a FIFO (a pipe
// such as the shell's <(...)) whose writer delivers the text and closes it
// within 0.5 s. A UTF-8 byte-order mark at its very start is skipped.
//
// Calibration file format (text, one setting per line):
//
//     # comments run from '#' to the end of the line
//     u0    = 640      # principal point column, pixels
//     v0    = 480      # principal point row, pixels, counted up from the bottom
//     dx    = 0.003    # pixel pitch, image-plane unit per pixel
//     dy    = 0.003
//     f     = 6        # focal length, image-plane unit
//     H     = 600      # camera height, ground unit
//     alpha = 1.19     # tilt angles, radians
//     beta  = 1.048
//
// Each of the eight names appears exactly once (names are case-sensitive);
// each value is a finite decimal number such as 6, -0.5, 1e-3. Blank lines
// are ignored. The values are not otherwise checked: a zero f or H is
// accepted here and fails in the operations that divide by it.
#pragma once

#include <string>
#include <string_view>

#include "model/export.h"

class MODEL_EXPORT Model {
 public:
  // The built-in reference camera, or the file named by GROUNDCAM_CALIBRATION
  // when that variable is set, as read by the process's first default
  // construction (later ones copy that result and read nothing).
  // Throws std::runtime_error when the variable is set and the file cannot be
  // read or is malformed, as from_file does; the message names the file, the
  // line and the name. Once failed, every default construction throws the
  // same message.
  Model();

  // Reads the calibration file at `path`, each call anew. Opens it without
  // blocking and throws std::runtime_error naming the file when it cannot be
  // opened or read, is a directory, a device, a socket or any other kind of
  // file that is neither a regular file nor a FIFO, is larger than 1 MiB, or
  // is a FIFO that gives no complete text within 0.5 s (no writer, or one
  // that does not close it); then throws as from_text does.
  static Model from_file(const std::string& path);

  // Parses calibration text; `source` names it in error messages.
  // Throws std::runtime_error for malformed text; a message quotes at most
  // about 80 characters of the text at fault, control bytes escaped (\x01),
  // and ends the quote with "..." where it was cut.
  static Model from_text(std::string_view text, std::string_view source);

  // The product's reference camera (ground unit: centimetre).
  static Model reference();

  double u0 = 640;      // principal point column, pixels
  double v0 = 480;      // principal point row, pixels (y up from the bottom)
  double dx = 0.003;    // horizontal pixel pitch, image-plane unit per pixel
  double dy = 0.003;    // vertical pixel pitch, image-plane unit per pixel
  double f = 6;         // focal length, image-plane unit
  double H = 600;       // camera height above the ground, ground unit
  double alpha = 1.19;  // tilt angle, radians
  double beta = 1.048;  // tilt angle, radians

  // The environment variable that names a calibration file.
  static constexpr const char* kCalibrationVariable = "GROUNDCAM_CALIBRATION";

 private:
  struct Tag {};
  explicit Model(Tag) {}
};
