// Camera intrinsics from the calibration files that other tools write, and
// back: one reader per format, each giving the Intrinsics with their lens
// model (<groundcam/camera.h>, Lens models), no roll (image libraries keep
// the turn about the axis in the pose). Shared by the programs and Python;
// needs no image library (YAML is read with yaml-cpp, privately).
//
// Formats and the models each holds:
//   opencv   cv::FileStorage YAML, XML or JSON (by content) in the layout of
//            OpenCV's calibration sample: image_width, image_height,
//            camera_matrix (3 x 3), distortion_coefficients (a row or a
//            column): 4 or 5 values (standard, or fisheye k1..k4 where the
//            file or the caller says fisheye), 8 (rational), 12 or 14
//            (rational, when the thin-prism and tilt terms are all 0). The
//            model is named by an optional distortion_model entry
//            (standard, plumb_bob, rational, rational_polynomial, fisheye,
//            equidistant) or fisheye_model (1: fisheye, 0: not); else by
//            ReadOptions::model; else by the count, except that a column
//            of 4 values (what cv::fisheye::calibrate writes, and what
//            cv::calibrateCamera never does) is refused as not saying
//            whether it is the fisheye's k1..k4 or the standard k1, k2,
//            p1, p2 (a row of 4 is the standard model).
//   ros      ROS camera_info YAML (with or without a %YAML line):
//            image_width, image_height, camera_matrix {rows, cols, data},
//            distortion_model plumb_bob (5 values), rational_polynomial (8)
//            or equidistant (4), distortion_coefficients {rows, cols, data}.
//   kalibr   Kalibr camchain.yaml: the camera named camN (ReadOptions::camera;
//            the file's only camera when not given): camera_model pinhole,
//            intrinsics [fu, fv, pu, pv], resolution [width, height],
//            distortion_model radtan [k1, k2, r1, r2] (standard), equidistant
//            [k1..k4] (fisheye) or none.
//   colmap   COLMAP cameras.txt: lines CAMERA_ID MODEL WIDTH HEIGHT PARAMS,
//            the camera picked by its id (ReadOptions::camera; the file's only
//            camera when not given); SIMPLE_PINHOLE (f cx cy), PINHOLE (fx fy
//            cx cy), SIMPLE_RADIAL (f cx cy k), RADIAL (f cx cy k1 k2), OPENCV
//            (fx fy cx cy k1 k2 p1 p2), FULL_OPENCV (fx fy cx cy k1 k2 p1 p2 k3
//            k4 k5 k6: rational), OPENCV_FISHEYE (fx fy cx cy k1 k2 k3 k4).
//            COLMAP puts the centre of the top-left pixel at (0.5, 0.5), image
//            libraries at (0, 0): its principal point is taken 0.5 pixel up
//            and left.
// Every other model is refused by its name. The camera matrix is [fx 0 cx;
// 0 fy cy; 0 0 1] with fx, fy > 0 (no skew); the Intrinsics are
// Intrinsics::from_pixels(fx, fy, cx, cy, width, height) with the model and
// its coefficients; frame sides are whole numbers from 1 to 1048576.
//
// Failures: std::runtime_error with one line "'<file>': <problem>" (the file
// as the caller named it, or the `source` of the text readers): the file
// cannot be read, is not a regular file, is larger than 1 MiB or holds a
// NUL byte; its YAML or XML cannot be parsed or nests deeper than 32
// levels; a key is missing; a value is not a number, not finite, or (sizes)
// not a whole number in range (never wrapped); a matrix's size disagrees
// with its data (checked before its data is read); the model is not one of
// the above or contradicts ReadOptions::model; the model is not named and
// cannot be told (a column of 4 values); the camera asked for is not in the
// file, or none is asked for in a file of several.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "groundcam/camera.h"
#include "groundcam/lensfiles_export.h"

namespace groundcam::lensfiles {

enum class Format { opencv, ros, kalibr, colmap };

// "opencv", "ros", "kalibr", "colmap".
GROUNDCAM_LENSFILES_EXPORT const char* format_name(Format format);

// The format of a name as format_name gives it; std::nullopt for any other.
GROUNDCAM_LENSFILES_EXPORT std::optional<Format> format_of_name(std::string_view name);

struct ReadOptions {
  // opencv: the model of a file that does not name one (a file of
  // cv::fisheye::calibrate holds 4 coefficients and no name). Every
  // format: a file of another model is refused.
  std::optional<LensModel> model;
  // kalibr: the camera's name (cam0, cam1, ...); colmap: its id. Empty: the
  // file's only camera.
  std::string camera;
  // How the caller's user gives `model` and `camera`, for the refusals that
  // ask for one: the words before the value ("--model ", "--camera " on a
  // command line; "model=", "camera=" in Python). Empty: the refusal says
  // what to name without naming a way.
  std::string model_option = "";
  std::string camera_option = "";
};

// The intrinsics of the file at `path` in the given format.
GROUNDCAM_LENSFILES_EXPORT Intrinsics read(Format format, const std::string& path,
                                           const ReadOptions& options = {});

// The same from text in memory; `source` names it in messages.
GROUNDCAM_LENSFILES_EXPORT Intrinsics read_text(Format format, std::string_view text,
                                                std::string_view source,
                                                const ReadOptions& options = {});

// The format of a file by its content: colmap for lines of a whole number
// and an upper-case model name, kalibr for a YAML map of cam0, cam1, ...,
// ros for YAML with a distortion_model of ROS's names and no opencv-matrix,
// opencv otherwise. Throws as read does when the file cannot be read.
GROUNDCAM_LENSFILES_EXPORT Format detect(const std::string& path);
GROUNDCAM_LENSFILES_EXPORT Format detect_text(std::string_view text, std::string_view source);

// ---- Exporters -------------------------------------------------------------
// The text of a cv::FileStorage YAML file (%YAML:1.0, opencv-matrix) that
// cv::FileStorage and the opencv reader read back to the same intrinsics:
// image_width, image_height, camera_matrix, distortion_model (standard,
// rational or fisheye) and distortion_coefficients (5, 8 or 4 values).
// The roll is not written (it belongs to the pose in image libraries'
// terms). Throws std::invalid_argument for intrinsics Camera::from_pose
// refuses.
GROUNDCAM_LENSFILES_EXPORT std::string opencv_text(const Intrinsics& intrinsics);

// The text of a ROS camera_info YAML file: camera_name, the frame,
// camera_matrix, distortion_model (plumb_bob, rational_polynomial,
// equidistant), distortion_coefficients, an identity rectification_matrix
// and projection_matrix [K | 0]. Throws as opencv_text does.
GROUNDCAM_LENSFILES_EXPORT std::string ros_text(const Intrinsics& intrinsics,
                                                std::string_view camera_name = "camera");

}  // namespace groundcam::lensfiles
