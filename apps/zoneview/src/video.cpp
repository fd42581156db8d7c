// zoneview --video: the zones on every frame of a video.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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
#include <cstring>
#include <optional>
#include <string>

#include "camera_setup.h"
#include "apps/output_file.h"
#include "apps/photo_file.h"
#include "apps/picture_window.h"
#include "map.h"
#include "session.h"
#include "apps/temporary_file.h"
#include "zone_drawing.h"

namespace zoneview {
namespace {

using Clock = std::chrono::steady_clock;

// Reads that may fail in a row before the video counts as ended.
constexpr long kReadsPastAFailure = 64;
// A live source that gives nothing for this long has ended (or stalled).
constexpr int kLiveTimeoutMs = 10000;

// The network streams taken, by their scheme. Only these: the decoder also
// knows schemes that read local files or run filters, which a video name
// must not reach.
constexpr const char* kStreamSchemes[] = {"rtsp", "rtsps", "rtmp", "rtmps", "http", "https",
                                          "udp", "tcp", "srt"};

// What a --video name is: a file, a network stream (scheme://...), or a
// capture device (a number, or a device node such as /dev/video0).
enum class Source { kFile, kStream, kDevice, kRefused };

Source source_of(const std::string& name, std::string& why) {
  const std::size_t sep = name.find("://");
  if (sep != std::string::npos && sep > 0) {
    std::string scheme = name.substr(0, sep);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* s : kStreamSchemes) {
      if (scheme == s) return Source::kStream;
    }
    why = "the stream scheme '" + scheme +
          "' is not one zoneview reads (rtsp, rtsps, rtmp, rtmps, http, https, udp, tcp, srt)";
    return Source::kRefused;
  }
  if (!name.empty() && name.size() <= 3 &&
      std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return Source::kDevice;
  }
  struct stat st {};
  if (stat(name.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) return Source::kDevice;
  return Source::kFile;
}

// SIGINT and SIGTERM during a live source: the first asks the loop to stop
// and finish the video; a second does what the signal did before (remove
// the new file and end).
volatile sig_atomic_t stop_signal = 0;
struct sigaction before_int {}, before_term {};

extern "C" void ask_to_stop(int sig) {
  if (stop_signal != 0) {
    const struct sigaction& before = sig == SIGINT ? before_int : before_term;
    sigaction(sig, &before, nullptr);
    raise(sig);
    return;
  }
  stop_signal = sig;
}

// Stops on the first SIGINT or SIGTERM while it lives.
class StopOnSignal {
 public:
  StopOnSignal() {
    stop_signal = 0;
    struct sigaction act {};
    act.sa_handler = ask_to_stop;
    sigemptyset(&act.sa_mask);
    sigaction(SIGINT, &act, &before_int);
    sigaction(SIGTERM, &act, &before_term);
  }
  ~StopOnSignal() {
    sigaction(SIGINT, &before_int, nullptr);
    sigaction(SIGTERM, &before_term, nullptr);
  }
  StopOnSignal(const StopOnSignal&) = delete;
  StopOnSignal& operator=(const StopOnSignal&) = delete;
};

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

// Why the finished file at `path` is not the whole video of `frames`
// frames, or an empty text when it is. The encoder keeps its write errors
// to itself, and after the first one writes nothing more, its index and
// frame count included: so the file is read back, its frame count checked
// and its last frame decoded.
std::string unfinished(const std::string& path, long frames) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string("it cannot be read back (") + std::strerror(errno) + ")";
  const bool synced = fsync(fd) == 0;
  const int sync_error = errno;
  struct stat st {};
  fstat(fd, &st);
  close(fd);
  if (!synced) return std::string("it cannot be flushed to disk (") + std::strerror(sync_error) + ")";
  cv::VideoCapture back;
  long count = -1;
  bool last = false;
  try {
    if (back.open(path, cv::CAP_FFMPEG)) {
      const double c = back.get(cv::CAP_PROP_FRAME_COUNT);
      if (c >= 0 && c < 1e15) count = static_cast<long>(std::llround(c));
      cv::Mat frame;
      back.set(cv::CAP_PROP_POS_FRAMES, static_cast<double>(frames - 1));
      last = back.read(frame) && !frame.empty();
    }
  } catch (const cv::Exception&) {
  }
  if (count == frames && last) return {};
  // The likely cause, where the system can tell.
  std::string cause = "the encoder could not write it whole";
  rlimit limit {};
  struct statvfs fs {};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(st.st_size) + 65536 >= limit.rlim_cur) {
    cause = "it reached the file size limit of " + std::to_string(limit.rlim_cur) + " bytes";
  } else if (statvfs(path.c_str(), &fs) == 0 && fs.f_bavail == 0) {
    cause = "the disk is full";
  }
  return cause + " (" + (count < 0 ? std::string("unreadable") : std::to_string(count) + " of " +
                                                                   std::to_string(frames) +
                                                                   " frames")
                          + " in the file)";
}

}  // namespace

VideoOutcome mark_video(const std::string& path, const Options& opt,
                        const groundcam::Camera& calibrated, const Zones& zones,
                        const std::optional<groundcam::Site>& site) {
  namespace fs = std::filesystem;
  std::string refused_why;
  const Source source = source_of(path, refused_why);
  const bool live = source == Source::kStream || source == Source::kDevice;
  const std::string not_a_video =
      "'" + path + "' is not a " +
      (source == Source::kStream   ? "stream that can be read"
       : source == Source::kDevice ? "capture device that can be read"
                                   : "video that can be read");
  if (source == Source::kRefused) {
    return {VideoOutcome::kNotAVideo, "'" + path + "': " + refused_why};
  }
  struct stat st {};
  if (source == Source::kFile && (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))) {
    return {VideoOutcome::kNotAVideo, not_a_video + " (no such file)"};
  }
  // The target before any work: a format for its name, and a file that a
  // new one may replace (links followed; no folder, device or FIFO).
  const std::string cannot_save =
      opt.save ? "cannot save the marked video to '" + *opt.save + "': " : "";
  std::string target;
  int fourcc = 0;
  if (opt.save) {
    fourcc = fourcc_for(*opt.save);
    if (fourcc == 0) {
      return {VideoOutcome::kSave, cannot_save + "no video format for the extension '" +
                                       fs::path(*opt.save).extension().string() +
                                       "' (use .avi, .mkv, .mp4 or .mov)"};
    }
    try {
      target = apps::output_target(*opt.save);
    } catch (const std::exception& e) {
      return {VideoOutcome::kSave, cannot_save + e.what()};
    }
  }
  // The decoder's own complaints stay off standard error: broken frames
  // are reported in zoneview's words.
  setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);
  cv::VideoCapture in;
  try {
    if (source == Source::kFile) {
      in.open(path, cv::CAP_FFMPEG);
    } else if (source == Source::kStream) {
      // A stream that does not answer, or stops sending, ends the run
      // instead of holding it for ever.
      in.open(path, cv::CAP_FFMPEG,
              {cv::CAP_PROP_OPEN_TIMEOUT_MSEC, kLiveTimeoutMs, cv::CAP_PROP_READ_TIMEOUT_MSEC,
               kLiveTimeoutMs});
    } else if (std::all_of(path.begin(), path.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      in.open(std::stoi(path), cv::CAP_ANY);
    } else {
      in.open(path, cv::CAP_V4L2);
    }
  } catch (const cv::Exception&) {
  }
  if (!in.isOpened()) return {VideoOutcome::kNotAVideo, not_a_video};
  // Frames are held to the limit of photos, by the size the container
  // declares, before the first one is decoded.
  auto too_large = [&](double w, double h) -> std::optional<VideoOutcome> {
    if (!(w * h > static_cast<double>(apps::kMaxPhotoPixels))) return std::nullopt;
    return VideoOutcome{VideoOutcome::kNotAVideo,
                        "the video '" + path + "' has frames of " + std::to_string(std::llround(w)) +
                            " x " + std::to_string(std::llround(h)) +
                            " pixels, above the limit of " + apps::kMaxPhotoText};
  };
  if (auto refused = too_large(in.get(cv::CAP_PROP_FRAME_WIDTH), in.get(cv::CAP_PROP_FRAME_HEIGHT))) {
    return *refused;
  }
  cv::Mat frame;
  bool first = false;
  try {
    first = in.read(frame) && !frame.empty();
  } catch (const cv::Exception&) {
  }
  if (!first) return {VideoOutcome::kNotAVideo, not_a_video};
  if (auto refused = too_large(frame.cols, frame.rows)) return *refused;
  std::optional<Fitted> fitted;
  try {
    fitted.emplace(fit_to_size(calibrated, frame.cols, frame.rows));
  } catch (const SizeMismatch& e) {
    return {VideoOutcome::kSize, "'" + path + "': " + e.what()};
  }
  const groundcam::Camera& camera = fitted->camera;
  if (fitted->scaled) std::cerr << "zoneview: note: " << fitted->note << std::endl;
  if (opt.window) {
    if (const std::string problem = apps::window_system_problem(); !problem.empty()) {
      return {VideoOutcome::kNoWindow, "cannot show the window: " + problem +
                                           "; run with --no-window (and --save FILE to "
                                           "keep the marked video)"};
    }
  }

  // The zones are drawn once; every frame gets the same layers.
  const std::vector<StyledZone> drawn =
      zones ? *zones : std::vector<StyledZone>{rectangle_zone(opt.zone)};
  const Overlay overlay = zone_overlay(camera, drawn);
  print_queries(camera, drawn, opt.queries, site ? &*site : nullptr);
  if (opt.geojson) {
    try {
      write_map_geojson(*opt.geojson, camera, *site, drawn, opt.queries);
    } catch (const std::exception& e) {
      return {VideoOutcome::kSave, e.what()};
    }
  }

  const double fps_in = in.get(cv::CAP_PROP_FPS);
  const double fps = fps_in > 0 && std::isfinite(fps_in) ? fps_in : 25;
  const double declared = live ? 0 : in.get(cv::CAP_PROP_FRAME_COUNT);
  const double total = declared > 0 && declared < 1e15 ? std::floor(declared) : 0;
  cv::VideoWriter out;
  std::optional<apps::TemporaryFile> temp;
  if (opt.save) {
    try {
      temp.emplace(target, fs::path(*opt.save).extension().string());
    } catch (const std::exception& e) {
      return {VideoOutcome::kSave, cannot_save + e.what()};
    }
    bool opened = false;
    try {
      opened = out.open(temp->path(), cv::CAP_FFMPEG, fourcc, fps, frame.size());
    } catch (const cv::Exception&) {
    }
    if (!opened) return {VideoOutcome::kSave, cannot_save + "it cannot be written there"};
  }

  // A live source has no end of its own: Ctrl-C and SIGTERM stop it as q
  // does, and the frames so far make a finished video.
  std::optional<StopOnSignal> stop_on_signal;
  if (live) stop_on_signal.emplace();
  Progress progress(total);
  long done = 0, broken = 0, failures_in_a_row = 0;
  // Frames are numbered by their time stamps: a frame that does not decode
  // fails its read, and the decoder goes on with the next, so a broken frame
  // shows as a gap in the numbers of the frames that do.
  // A frame the decoder gives without a time stamp (some containers leave
  // them off the last frames) is taken as the one that comes next.
  long long next_index = 0;
  auto index_now = [&]() -> long long {
    // A live source's time stamps start anywhere: its frames are counted.
    if (live) return next_index;
    const double ms = in.get(cv::CAP_PROP_POS_MSEC);
    if (!(ms > 0) && next_index > 0) return next_index;
    return std::llround(ms * fps / 1000);
  };
  const std::string title = "image";
  bool stopped = false;
  const Clock::time_point play_start = Clock::now();
  int stopped_by = 0;  // the signal that stopped a live source
  for (bool have = true; !stopped;) {
    if (stop_signal != 0) {
      stopped = true;
      stopped_by = stop_signal;
      break;
    }
    if (!have) {
      bool ok = false;
      try {
        ok = in.read(frame);
      } catch (const cv::Exception&) {
      }
      if (!ok || frame.empty()) {
        // The end, or a broken frame: a few more reads tell them apart. A
        // live source's failed read has waited its time out already.
        if (++failures_in_a_row < (live ? 2 : kReadsPastAFailure)) continue;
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
      // At the video's own rate, as a player shows it: the next frame is
      // due `done` frame times after the first. A live source sets its own.
      const auto due = live ? Clock::now()
                            : play_start + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(done / fps));
      for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
        const int key = cv::waitKey(static_cast<int>(std::clamp<long long>(left, 1, 1000))) & 0xFF;
        if (key == 27 || key == 'q') {
          stopped = true;
          break;
        }
        if (Clock::now() >= due) break;
      }
    }
    progress.update(done);
  }
  progress.update(done, true);
  if (opt.window) cv::destroyAllWindows();
  // Frames the container declares and the decoder never gave: a video cut
  // short, or broken frames at its end (past them nothing follows to show
  // the gap).
  long missing = 0;
  if (!stopped && total > 0 && static_cast<double>(next_index) < total) {
    missing = static_cast<long>(total) - static_cast<long>(next_index);
    progress.say((missing == 1 ? "frame " + std::to_string(next_index)
                               : "frames " + std::to_string(next_index) + " to " +
                                     std::to_string(static_cast<long>(total) - 1)) +
                 " of the " + std::to_string(static_cast<long>(total)) +
                 " the video declares never came: it ends early or its last frames are broken");
  }
  if (stopped) {
    const std::string by = stopped_by == SIGINT    ? "Ctrl-C (SIGINT)"
                           : stopped_by == SIGTERM ? "SIGTERM"
                                                   : "the key";
    progress.say("stopped by " + by + " after frame " + std::to_string(next_index) +
                 (total > 0 ? " of " + std::to_string(static_cast<long>(total)) : std::string()) +
                 (opt.save ? ": '" + *opt.save + "' gets the " + std::to_string(done) +
                                 " frames marked so far"
                           : std::string()));
  }
  if (opt.save) {
    out.release();
    if (const std::string why = unfinished(temp->path(), done); !why.empty()) {
      return {VideoOutcome::kSave, cannot_save + why};
    }
    if (const std::string why = temp->commit(target); !why.empty()) {
      return {VideoOutcome::kSave, cannot_save + why};
    }
  }
  std::cerr << "zoneview: " << done << " frames marked, " << broken << " broken frame"
            << (broken == 1 ? "" : "s") << " skipped";
  if (missing > 0) {
    std::cerr << ", " << missing << " frame" << (missing == 1 ? "" : "s")
              << " missing at the end";
  }
  std::cerr << std::endl;
  return {};
}

}  // namespace zoneview
