// zoneview --video: the zones on every frame of a video.
#include <unistd.h>

#include <opencv2/highgui.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <sys/stat.h>

#include "camera_setup.h"
#include "photo.h"
#include "session.h"
#include "zones.h"

namespace zoneview {
namespace {

using Clock = std::chrono::steady_clock;

// Reads that may fail in a row before the video counts as ended.
constexpr long kReadsPastAFailure = 64;

// The codec for an output name, from its extension; 0 when none is known.
int fourcc_for(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".avi" || ext == ".mkv") return cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
  if (ext == ".mp4" || ext == ".mov" || ext == ".m4v") {
    return cv::VideoWriter::fourcc('m', 'p', '4', 'v');
  }
  return 0;
}

std::string clock_text(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return "?";
  const long s = std::lround(seconds);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

// The progress line on standard error: in place on a terminal, else a line
// every few seconds.
class Progress {
 public:
  explicit Progress(double total) : total_(total), tty_(isatty(STDERR_FILENO) == 1) {}

  void update(long done, bool last = false) {
    const auto now = Clock::now();
    const double since = std::chrono::duration<double>(now - shown_).count();
    if (!last && since < (tty_ ? 0.25 : 5.0)) return;
    shown_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double fps = elapsed > 0 ? done / elapsed : 0;
    std::string line = "zoneview: frame " + std::to_string(done);
    if (total_ > 0) {
      char pct[32];
      std::snprintf(pct, sizeof pct, " of %.0f (%.0f%%)", total_, 100.0 * done / total_);
      line += pct;
    }
    char rate[64];
    std::snprintf(rate, sizeof rate, ", %.1f frames/s", fps);
    line += rate;
    if (total_ > 0 && fps > 0) line += ", " + clock_text((total_ - done) / fps) + " left";
    if (tty_) {
      std::cerr << '\r' << line << "\x1b[K" << (last ? "\n" : "") << std::flush;
    } else {
      std::cerr << line << std::endl;
    }
  }

  // A line of its own, not mixed into the one updated in place.
  void say(const std::string& text) {
    if (tty_) std::cerr << "\r\x1b[K";
    std::cerr << "zoneview: " << text << std::endl;
  }

 private:
  double total_;
  bool tty_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point shown_ = Clock::now();
};

}  // namespace

VideoOutcome mark_video(const std::string& path, const Options& opt,
                        const groundcam::Camera& calibrated, const Zones& zones) {
  namespace fs = std::filesystem;
  const std::string not_a_video = "'" + path + "' is not a video that can be read";
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return {VideoOutcome::kNotAVideo, not_a_video + " (no such file)"};
  }
  // The decoder's own complaints stay off standard error: broken frames
  // are reported in zoneview's words.
  setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);
  cv::VideoCapture in;
  try {
    in.open(path, cv::CAP_FFMPEG);
  } catch (const cv::Exception&) {
  }
  cv::Mat frame;
  if (!in.isOpened() || !in.read(frame) || frame.empty()) {
    return {VideoOutcome::kNotAVideo, not_a_video};
  }
  std::optional<Fitted> fitted;
  try {
    fitted.emplace(fit_to_size(calibrated, frame.cols, frame.rows));
  } catch (const SizeMismatch& e) {
    return {VideoOutcome::kSize, "'" + path + "': " + e.what()};
  }
  const groundcam::Camera& camera = fitted->camera;
  if (fitted->scaled) std::cerr << "zoneview: note: " << fitted->note << std::endl;
  if (opt.window) {
    if (const std::string problem = window_system_problem(); !problem.empty()) {
      return {VideoOutcome::kNoWindow, "cannot show the window: " + problem +
                                           "; run with --no-window (and --save FILE to "
                                           "keep the marked video)"};
    }
  }

  // The zones are drawn once; every frame gets the same layers.
  const std::vector<StyledZone> drawn =
      zones ? *zones : std::vector<StyledZone>{rectangle_zone(opt.zone)};
  const Overlay overlay = zone_overlay(camera, drawn);
  print_queries(camera, drawn, opt.queries);

  const double fps_in = in.get(cv::CAP_PROP_FPS);
  const double fps = fps_in > 0 && std::isfinite(fps_in) ? fps_in : 25;
  const double total = in.get(cv::CAP_PROP_FRAME_COUNT);
  cv::VideoWriter out;
  std::string temp;
  if (opt.save) {
    const fs::path target(*opt.save);
    const int fourcc = fourcc_for(target);
    if (fourcc == 0) {
      return {VideoOutcome::kSave, "cannot save the marked video to '" + *opt.save +
                                       "': no video format for the extension '" +
                                       target.extension().string() +
                                       "' (use .avi, .mkv, .mp4 or .mov)"};
    }
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    temp = (dir / (std::string(".").append(target.stem().string()) + ".tmp-" + std::to_string(getpid()) +
                   target.extension().string()))
               .string();
    bool opened = false;
    try {
      opened = out.open(temp, cv::CAP_FFMPEG, fourcc, fps, frame.size());
    } catch (const cv::Exception&) {
    }
    if (!opened) {
      std::error_code ec;
      fs::remove(temp, ec);
      return {VideoOutcome::kSave, "cannot save the marked video to '" + *opt.save +
                                       "': it cannot be written there"};
    }
  }

  Progress progress(total);
  long done = 0, broken = 0, failures_in_a_row = 0;
  // Frames are numbered by their time stamps: a frame that does not decode
  // fails its read, and the decoder goes on with the next, so a broken frame
  // shows as a gap in the numbers of the frames that do.
  auto index_now = [&] { return std::llround(in.get(cv::CAP_PROP_POS_MSEC) * fps / 1000); };
  long long next_index = 0;
  const std::string title = "image";
  bool stopped = false;
  for (bool have = true; !stopped;) {
    if (!have) {
      bool ok = false;
      try {
        ok = in.read(frame);
      } catch (const cv::Exception&) {
      }
      if (!ok || frame.empty()) {
        // The end, or a broken frame: a few more reads tell them apart.
        if (++failures_in_a_row < kReadsPastAFailure) continue;
        break;
      }
      failures_in_a_row = 0;
    }
    have = false;
    const long long index = index_now();
    for (long long k = next_index; k < index; ++k) {
      ++broken;
      progress.say("frame " + std::to_string(k) + " is broken: skipped");
    }
    next_index = std::max(next_index, index + 1);
    if (frame.size() != overlay.size() || frame.type() != CV_8UC3) {
      ++broken;
      progress.say("frame " + std::to_string(index) + " has another size or format: skipped");
      continue;
    }
    if (!frame.isContinuous()) frame = frame.clone();
    overlay.apply(frame);
    if (opt.save) out.write(frame);
    ++done;
    if (opt.window) {
      cv::imshow(title, frame);
      const int key = cv::waitKey(1) & 0xFF;
      if (key == 27 || key == 'q') stopped = true;
    }
    progress.update(done);
  }
  progress.update(done, true);
  if (opt.window) cv::destroyAllWindows();
  if (opt.save) {
    out.release();
    std::error_code ec;
    fs::rename(temp, *opt.save, ec);
    if (ec) {
      fs::remove(temp, ec);
      return {VideoOutcome::kSave,
              "cannot save the marked video to '" + *opt.save + "': " + ec.message()};
    }
  }
  std::cerr << "zoneview: " << done << " frames marked, " << broken << " broken frame"
            << (broken == 1 ? "" : "s") << " skipped" << std::endl;
  return {};
}

}  // namespace zoneview
