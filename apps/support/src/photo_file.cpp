#include "apps/photo_file.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "apps/output_file.h"
#include "apps/temporary_file.h"

namespace apps {
namespace {

// Standard error pointed at /dev/null for the lifetime of the object: the
// image decoders and encoders print their complaints there directly.
class QuietStderr {
 public:
  QuietStderr() {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
  }
  ~QuietStderr() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
    }
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

// ---- The size a header declares ---------------------------------------------

struct Size {
  std::uint64_t width = 0, height = 0;
};

// The start of a file, and its whole for a JPEG, whose frame header may come
// after any amount of metadata and whose end must be found.
class FileBytes {
 public:
  explicit FileBytes(const std::string& path) : in_(path, std::ios::binary) {}
  bool ok() const { return static_cast<bool>(in_); }

  // `n` bytes at `offset`, or an empty text when the file is shorter.
  std::string at(std::uint64_t offset, std::size_t n) {
    std::string s(n, '\0');
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    if (!in_.read(s.data(), static_cast<std::streamsize>(n))) return {};
    return s;
  }
  std::string all() {
    in_.clear();
    in_.seekg(0);
    return {std::istreambuf_iterator<char>(in_), {}};
  }

 private:
  std::ifstream in_;
};

std::uint64_t byte(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]);
}
std::uint64_t big16(std::string_view s, std::size_t i) {
  return byte(s, i) << 8 | byte(s, i + 1);
}
std::uint64_t big32(std::string_view s, std::size_t i) {
  return big16(s, i) << 16 | big16(s, i + 2);
}
std::uint64_t little16(std::string_view s, std::size_t i) {
  return byte(s, i) | byte(s, i + 1) << 8;
}
std::uint64_t little32(std::string_view s, std::size_t i) {
  return little16(s, i) | little16(s, i + 2) << 16;
}

// A JPEG walked marker by marker: the frame size, and whether the stream
// reaches its end-of-image marker. Inside entropy-coded data a byte FF is
// followed by 00 (a stuffed byte), a restart marker or more FF fill bytes;
// any other marker ends the scan. Segments carry their length, so metadata
// (an EXIF thumbnail with its own markers among it) is stepped over whole.
struct JpegWalk {
  bool structured = true;  // false: not laid out as a JPEG, left to the decoder
  bool complete = false;   // the end-of-image marker was reached
  std::optional<Size> size;
};

JpegWalk walk_jpeg(std::string_view d) {
  JpegWalk w;
  std::size_t i = 2;  // after the start-of-image marker
  for (;;) {
    if (i >= d.size()) return w;  // cut short
    if (byte(d, i) != 0xFF) {
      w.structured = false;
      return w;
    }
    while (i + 1 < d.size() && byte(d, i + 1) == 0xFF) ++i;  // fill bytes
    if (i + 1 >= d.size()) return w;
    const std::uint64_t marker = byte(d, i + 1);
    i += 2;
    if (marker == 0xD9) {
      w.complete = true;
      return w;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xD8 || marker == 0x00) {
      w.structured = false;
      return w;
    }
    if (i + 2 > d.size()) return w;
    const std::uint64_t length = big16(d, i);
    if (length < 2) {
      w.structured = false;
      return w;
    }
    if (i + length > d.size()) return w;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 &&
                       marker != 0xC8 && marker != 0xCC;
    if (frame && length >= 7 && !w.size) {
      w.size = Size{big16(d, i + 5), big16(d, i + 3)};
    }
    i += length;
    if (marker != 0xDA) continue;
    // Entropy-coded data up to the next marker.
    for (;;) {
      if (i + 1 >= d.size()) return w;
      if (byte(d, i) != 0xFF) {
        ++i;
        continue;
      }
      const std::uint64_t next = byte(d, i + 1);
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        i += 2;
      } else if (next == 0xFF) {
        ++i;
      } else {
        break;
      }
    }
  }
}

// Reads decimal numbers from a PNM header, skipping blanks and comments.
std::optional<std::uint64_t> pnm_number(std::string_view h, std::size_t& i) {
  for (;;) {
    while (i < h.size() && std::isspace(static_cast<unsigned char>(h[i]))) ++i;
    if (i < h.size() && h[i] == '#') {
      while (i < h.size() && h[i] != '\n') ++i;
      continue;
    }
    break;
  }
  std::uint64_t v = 0;
  const std::size_t start = i;
  while (i < h.size() && h[i] >= '0' && h[i] <= '9' && i - start < 12) {
    v = v * 10 + static_cast<std::uint64_t>(h[i] - '0');
    ++i;
  }
  if (i == start) return std::nullopt;
  return v;
}

// The width and height a TIFF's first image directory gives.
std::optional<Size> tiff_size(FileBytes& f, bool little) {
  auto u16 = [&](std::string_view s, std::size_t i) {
    return little ? little16(s, i) : big16(s, i);
  };
  auto u32 = [&](std::string_view s, std::size_t i) {
    return little ? little32(s, i) : big32(s, i);
  };
  const std::string head = f.at(0, 8);
  if (head.empty()) return std::nullopt;
  const std::uint64_t ifd = u32(head, 4);
  const std::string count_bytes = f.at(ifd, 2);
  if (count_bytes.empty()) return std::nullopt;
  const std::uint64_t count = u16(count_bytes, 0);
  const std::string entries = f.at(ifd + 2, static_cast<std::size_t>(count) * 12);
  if (entries.empty()) return std::nullopt;
  Size s;
  for (std::uint64_t e = 0; e < count; ++e) {
    const std::size_t at = static_cast<std::size_t>(e) * 12;
    const std::uint64_t tag = u16(entries, at), type = u16(entries, at + 2);
    const std::uint64_t value = type == 3 ? u16(entries, at + 8) : u32(entries, at + 8);
    if (type != 3 && type != 4) continue;
    if (tag == 256) s.width = value;
    if (tag == 257) s.height = value;
  }
  if (s.width == 0 || s.height == 0) return std::nullopt;
  return s;
}

// The size the header of a file of a common format declares, before any
// decoding; none for other formats and for headers too short to say.
std::optional<Size> declared_size(FileBytes& f, const std::string& head,
                                  const std::optional<JpegWalk>& jpeg) {
  const std::string_view h = head;
  if (jpeg) return jpeg->size;
  if (h.size() >= 24 && h.substr(0, 8) == "\x89PNG\r\n\x1a\n" && h.substr(12, 4) == "IHDR") {
    return Size{big32(h, 16), big32(h, 20)};
  }
  if (h.size() >= 26 && h.substr(0, 2) == "BM") {
    if (little32(h, 14) == 12) return Size{little16(h, 18), little16(h, 20)};
    const auto height = static_cast<std::int32_t>(little32(h, 22));
    const std::uint64_t rows =
        height < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(static_cast<std::int64_t>(height))
                   : static_cast<std::uint64_t>(height);
    return Size{little32(h, 18), rows};
  }
  if (h.size() >= 8 && (h.substr(0, 4) == std::string_view("II*\0", 4) || h.substr(0, 4) == std::string_view("MM\0*", 4))) {
    return tiff_size(f, h[0] == 'I');
  }
  if (h.size() >= 32 && h.substr(0, 4) == "RIFF" && h.substr(8, 4) == "WEBP") {
    const std::string_view chunk = h.substr(12, 4);
    if (chunk == "VP8 ") return Size{little16(h, 26) & 0x3FFF, little16(h, 28) & 0x3FFF};
    if (chunk == "VP8L") {
      const std::uint64_t bits = little32(h, 21);
      return Size{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
    }
    if (chunk == "VP8X") {
      return Size{(little32(h, 24) & 0xFFFFFF) + 1, (little32(h, 27) & 0xFFFFFF) + 1};
    }
    return std::nullopt;
  }
  if (h.size() >= 12 && big32(h, 0) == 0x59A66A95) return Size{big32(h, 4), big32(h, 8)};
  if (h.size() >= 3 && h[0] == 'P') {
    std::size_t i = 2;
    if (h[1] == '7') {  // PAM: WIDTH and HEIGHT lines before ENDHDR
      Size s;
      std::istringstream lines{std::string(h)};
      for (std::string word; lines >> word && word != "ENDHDR";) {
        if (word == "WIDTH") lines >> s.width;
        if (word == "HEIGHT") lines >> s.height;
      }
      if (s.width == 0 || s.height == 0) return std::nullopt;
      return s;
    }
    if ((h[1] >= '1' && h[1] <= '6') || h[1] == 'F' || h[1] == 'f') {
      const auto w = pnm_number(h, i);
      const auto r = pnm_number(h, i);
      if (w && r) return Size{*w, *r};
    }
  }
  return std::nullopt;
}

void refuse_if_too_large(const std::string& path, const Size& s) {
  // Each side is below 2^32 here, so the product fits in 64 bits.
  if (s.width * s.height <= kMaxPhotoPixels) return;
  throw PhotoTooLarge("the photo '" + path + "' is " + std::to_string(s.width) + " x " +
                      std::to_string(s.height) + " pixels, above the limit of " +
                      kMaxPhotoText);
}

}  // namespace

namespace {

// Whether the start of a file, or failing that its name, says it is a
// video: AVI, MP4 and QuickTime, Matroska and WebM, FLV, MPEG streams, ASF.
bool looks_like_a_video(const std::string& path, std::string_view h) {
  if (h.size() >= 12 && h.substr(0, 4) == "RIFF" && h.substr(8, 4) == "AVI ") return true;
  if (h.size() >= 12 && h.substr(4, 4) == "ftyp") return true;
  if (h.size() >= 4 && h.substr(0, 4) == "\x1a\x45\xdf\xa3") return true;
  if (h.size() >= 3 && h.substr(0, 3) == "FLV") return true;
  if (h.size() >= 4 && (h.substr(0, 4) == std::string_view("\0\0\x01\xba", 4) ||
                        h.substr(0, 4) == std::string_view("\0\0\x01\xb3", 4))) {
    return true;
  }
  if (h.size() >= 189 && h[0] == 0x47 && h[188] == 0x47) return true;  // transport stream
  if (h.size() >= 4 && h.substr(0, 4) == "\x30\x26\xb2\x75") return true;
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* v : {".avi", ".mp4", ".m4v", ".mov", ".mkv", ".webm", ".flv", ".mpg",
                        ".mpeg", ".ts", ".wmv", ".asf", ".3gp"}) {
    if (ext == v) return true;
  }
  return false;
}

}  // namespace

cv::Mat read_photo(const std::string& path, std::string* why) {
  std::string unused;
  std::string& reason = why != nullptr ? *why : unused;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    reason = std::strerror(errno);
    return {};
  }
  if (S_ISDIR(st.st_mode)) {
    reason = "it is a directory";
    return {};
  }
  if (!S_ISREG(st.st_mode)) {
    reason = "it is not a regular file";
    return {};
  }
  FileBytes file(path);
  if (!file.ok()) {
    reason = std::strerror(errno);
    return {};
  }
  std::string head = file.at(0, 4096);
  if (head.empty()) head = file.all();  // a file shorter than that
  if (head.empty()) {
    reason = "the file is empty";
    return {};
  }
  std::optional<JpegWalk> jpeg;
  if (head.size() >= 2 && head.substr(0, 2) == "\xff\xd8") {
    jpeg = walk_jpeg(file.all());
    if (jpeg->structured && !jpeg->complete) {
      reason = "the JPEG is cut short: it ends before its end-of-image marker";
      return {};
    }
  }
  if (const auto size = declared_size(file, head, jpeg)) refuse_if_too_large(path, *size);
  cv::Mat image;
  {
    QuietStderr quiet;
    try {
      image = cv::imread(path);
    } catch (const cv::Exception&) {
      // imread throws, rather than failing, for a header that claims more
      // pixels than OpenCV accepts (CV_IO_MAX_IMAGE_PIXELS) or a size it
      // cannot allocate; to the user that file is as unreadable as any other.
      reason = "the decoder refuses the size its header claims";
      return {};
    }
  }
  if (image.empty()) {
    reason = looks_like_a_video(path, head)
                 ? "it is a video, not a photo: give it as --video " + path
                 : "it is not a picture that can be decoded (PNG, JPEG, BMP, TIFF, WebP, PNM, "
                   "...), or it is damaged";
    return {};
  }
  // A format whose header is not read above is held to the same limit.
  refuse_if_too_large(path, {static_cast<std::uint64_t>(image.cols),
                             static_cast<std::uint64_t>(image.rows)});
  return image;
}

std::string save_photo(const std::string& target, const cv::Mat& image) {
  namespace fs = std::filesystem;
  // A link is followed: the file it names is the one replaced.
  fs::path real;
  try {
    real = apps::output_target(target);
  } catch (const std::exception& e) {
    return e.what();
  }

  // The format is the one the name given asks for, wherever a link leads.
  const std::string ext = fs::path(target).extension().string();
  // Encoded in memory first: an unknown extension, or a format that cannot
  // hold a colour picture, fails before any file is made.
  std::vector<uchar> bytes;
  std::string why;
  {
    QuietStderr quiet;
    try {
      if (!cv::imencode(ext, image, bytes)) {
        why = "the encoder for '" + ext + "' failed";
      }
    } catch (const cv::Exception& e) {
      why = e.err;
    }
  }
  if (!why.empty()) return why;

  std::optional<apps::TemporaryFile> temp;
  try {
    temp.emplace(real.string(), ext);
  } catch (const std::exception& e) {
    return e.what();
  }
  auto failed = [](const char* step) {
    return std::string(step) + " (" + std::strerror(errno) + ")";
  };
  const int fd = open(temp->path().c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return failed("cannot write the photo");
  const auto* data = reinterpret_cast<const char*>(bytes.data());
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, data + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      why = failed("cannot write the photo");
      close(fd);
      return why;
    }
    done += static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0) {
    why = failed("cannot write the photo");
    close(fd);
    return why;
  }
  if (close(fd) != 0) return failed("cannot write the photo");
  if (const std::string e = temp->commit(real.string()); !e.empty()) {
    return "cannot replace the file (" + e + ")";
  }
  return {};
}

}  // namespace apps
