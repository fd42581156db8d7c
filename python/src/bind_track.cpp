// The tracker over columns: detections (time or frame, track id, anchor
// pixel rows down) to ground points, their ellipses and each track's
// smoothed speeds with error bars; and the error bars of a camera that
// carries the covariance of its fitted values. The work runs in the track library's
// table function with the GIL released; groundcam.tracks (tracks.py)
// takes numpy arrays or a pandas DataFrame and calls it.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <groundcam/camera.h>
#include <groundcam/column_memory.h>
#include <groundcam/track.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <span>
#include <string>
#include <vector>

#include "arrays.h"
#include "bind.h"

namespace groundcam_python {
namespace {

using namespace pybind11::literals;

using Ids = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// The output columns, in the order track_into fills them.
constexpr std::array<const char*, 17> kColumns = {
    "t",           "x",           "y",       "cov_xx",  "cov_xy", "cov_yy",
    "sigma_major", "sigma_minor", "ellipse_angle", "track_x", "track_y", "vx",
    "vy",          "speed",       "speed_sigma",   "heading", "heading_sigma"};

// Checks and converts the detection columns, has the track library fill preallocated numpy arrays
// from them, and returns those arrays in a dict with the count of bad rows. Inputs are converted
// and outputs allocated while the GIL is held, since only the computation itself runs without it.
// A second part adds covariance and error-bar members to the Camera class that is already
// registered on the module, and turns the library's plain logic errors into ValueError. Both parts
// are installed by bind_track.
groundcam::Smoothing smoothing_of(const std::string& s) {
  if (s == "track") return groundcam::Smoothing::kTrack;
  if (s == "none") return groundcam::Smoothing::kNone;
  throw py::value_error("tracks: smoothing '" + s +
                        "': give 'track' (each track smoothed whole) or 'none' (the forward "
                        "filter only)");
}

Ids ids_of(py::handle values) {
  // No dtype is given, so the kind of the caller's own data can be seen. Asking for int64 at once
  // could turn an id of 1.7 into 1 and merge two tracks without a word.
  const py::array a = py::module_::import("numpy").attr("asarray")(values);
  const char kind = a.dtype().kind();
  // Signed and unsigned integers pass; floats and booleans do not. An empty plain list is refused
  // as well, because numpy makes it float64.
  if (kind != 'i' && kind != 'u') {
    throw py::type_error("tracks: id must hold integers, got dtype " +
                         py::str(a.dtype()).cast<std::string>());
  }
  if (a.ndim() != 1) throw py::value_error("tracks: id must be one-dimensional");
  return Ids(a);
}

// An uninitialised one-dimensional array of n elements of `dtype`, its
// memory a column's (on huge pages where the system offers them: a fresh
// numpy array of 10^6 doubles starts and ends on small pages, whose first
// touch costs more than filling it; <groundcam/column_memory.h>).
py::array column_array(const py::dtype& dtype, std::size_t n) {
  const auto item = static_cast<std::size_t>(dtype.itemsize());
  if (item == 0 || n > static_cast<std::size_t>(PTRDIFF_MAX) / item) {
    throw py::value_error("column: " + std::to_string(n) + " elements of " +
                          py::str(py::handle(dtype)).cast<std::string>() + " are more than memory holds");
  }
  struct Block {
    void* p;
    std::size_t bytes;
  };
  const std::size_t bytes = std::max<std::size_t>(n * item, 1);
  auto* block = new Block{groundcam::allocate_column(bytes), bytes};
  const py::capsule free(block, [](void* b) {
    auto* held = static_cast<Block*>(b);
    groundcam::free_column(held->p, held->bytes);
    delete held;
  });
  return py::array(dtype, {static_cast<py::ssize_t>(n)}, {static_cast<py::ssize_t>(item)},
                   block->p, free);
}

py::tuple track(const groundcam::Camera& camera, py::handle time, py::handle id, py::handle col,
                py::handle row, bool frames, std::optional<double> fps, double pixel_sigma,
                double acceleration, double initial_speed, double turn, double max_gap,
                const std::string& smoothing) {
  const Doubles t = one_dimensional("tracks", "time", time);
  const Ids i = ids_of(id);
  const Doubles c = one_dimensional("tracks", "col", col);
  const Doubles r = one_dimensional("tracks", "row", row);
  groundcam::TrackOptions o;
  o.fps = fps;
  o.pixel_sigma = pixel_sigma;
  o.acceleration = acceleration;
  o.initial_speed = initial_speed;
  o.turn = turn;
  o.max_gap = max_gap;
  o.smoothing = smoothing_of(smoothing);
  const auto n = static_cast<std::size_t>(t.size());
  std::vector<py::array> arrays;
  std::vector<std::span<double>> out;
  for (std::size_t k = 0; k < kColumns.size(); ++k) {
    arrays.push_back(column_array(py::dtype::of<double>(), n));
    out.emplace_back(static_cast<double*>(arrays.back().mutable_data()), n);
  }
  const std::span<const double> ts(t.data(), n), cs(c.data(), static_cast<std::size_t>(c.size())),
      rs(r.data(), static_cast<std::size_t>(r.size()));
  const std::span<const std::int64_t> is(i.data(), static_cast<std::size_t>(i.size()));
  std::size_t bad = 0;
  {
    const py::gil_scoped_release nogil;
    bad = groundcam::track_into(camera, ts, is, cs, rs, frames, o, out);
  }
  py::dict columns;
  for (std::size_t k = 0; k < kColumns.size(); ++k) columns[kColumns[k]] = arrays[k];
  return py::make_tuple(columns, bad);
}

// A column of the tracks table as float64, of n elements.
Doubles column_of(const py::dict& table, const char* name, std::size_t n) {
  if (!table.contains(name)) {
    throw py::value_error(std::string("write_tracks_csv: the table has no '") + name +
                          "' column (give what groundcam.tracks returned)");
  }
  Doubles a = one_dimensional("write_tracks_csv", name, table[name]);
  if (static_cast<std::size_t>(a.size()) != n) {
    throw py::value_error(std::string("write_tracks_csv: column '") + name + "' holds " +
                          std::to_string(a.size()) + " values, the ids " + std::to_string(n));
  }
  return a;
}

// The tracks table as the program's CSV text, through the program's own
// writer: the header, then the rows in pieces of about a megabyte,
// formatted with the GIL released, to `target`: a file descriptor (an int,
// written with the GIL released) or a callable taking bytes. Rows whose
// ground point is NaN (the bad rows, which the program skips) are left out.
// `input`: "mot" (fields: bb_left, bb_top, bb_width, bb_height, conf),
// "frame" or "time" (fields: col, row). Gives the rows written; OSError
// when the descriptor cannot be written.
std::size_t tracks_csv(const py::object& target, const std::string& input, py::handle when,
                       py::handle id, const std::vector<py::handle>& fields,
                       const py::dict& table, std::optional<double> metres_per_unit) {
  using Input = groundcam::TrackCsvWriter::Input;
  const Input kind = input == "mot"     ? Input::kMot
                     : input == "frame" ? Input::kFrames
                     : input == "time"  ? Input::kTimes
                                        : throw py::value_error("write_tracks_csv: input '" +
                                                                input +
                                                                "': give 'mot', 'frame' or 'time'");
  const std::size_t wanted = kind == Input::kMot ? 5 : 2;
  if (fields.size() != wanted) {
    throw py::value_error("write_tracks_csv: " + std::to_string(fields.size()) +
                          " input fields given, " + std::to_string(wanted) + " needed");
  }
  const Ids ids = ids_of(id);
  const auto n = static_cast<std::size_t>(ids.size());
  const auto sized = [&](const char* name, py::handle h) {
    Doubles a = one_dimensional("write_tracks_csv", name, h);
    if (static_cast<std::size_t>(a.size()) != n) {
      throw py::value_error(std::string("write_tracks_csv: ") + name + " holds " +
                            std::to_string(a.size()) + " values, the ids " + std::to_string(n));
    }
    return a;
  };
  // Frame numbers held as integers are read as they are (no float64 copy of
  // the column), each taken as the double it converts to: the text a
  // float64 column of them gives.
  const char* const when_name = kind == Input::kTimes ? "time" : "frame";
  const py::array when_array = py::module_::import("numpy").attr("asarray")(when);
  const bool whole = when_array.dtype().kind() == 'i' && when_array.ndim() == 1;
  const Ids t_whole = whole ? Ids(when_array) : Ids();
  if (whole && static_cast<std::size_t>(t_whole.size()) != n) sized(when_name, when_array);
  const Doubles t = whole ? Doubles() : sized(when_name, when_array);
  std::vector<Doubles> in;
  for (const py::handle f : fields) in.push_back(sized("an input field", f));
  static constexpr const char* kOut[] = {"x",       "y",       "sigma_major", "sigma_minor",
                                         "ellipse_angle", "track_x", "track_y", "vx",
                                         "vy",      "speed",   "speed_sigma", "heading",
                                         "heading_sigma"};
  std::vector<Doubles> out;
  for (const char* name : kOut) out.push_back(column_of(table, name, n));
  const groundcam::TrackCsvWriter writer(kind, metres_per_unit);
  const bool to_fd = py::isinstance<py::int_>(target);
  const int fd = to_fd ? target.cast<int>() : -1;
  std::string text;
  writer.header(text);
  std::size_t rows = 0;
  const py::gil_scoped_release nogil;
  const auto flush = [&]() {
    if (!to_fd) {
      const py::gil_scoped_acquire gil;
      target(py::bytes(text));
      text.clear();
      return;
    }
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        const int e = errno;
        const py::gil_scoped_acquire gil;
        errno = e;
        PyErr_SetFromErrno(PyExc_OSError);
        throw py::error_already_set();
      }
      done += static_cast<std::size_t>(put);
    }
    text.clear();
  };
  constexpr std::size_t kPiece = 1 << 20;
  text.reserve(kPiece + groundcam::TrackCsvWriter::kRowBytes);
  // One point, its fields set row by row (every one the writer reads).
  groundcam::TrackPoint p;
  for (std::size_t i = 0; i < n; ++i) {
    p.X = out[0].data()[i];
    if (std::isnan(p.X)) continue;
    groundcam::Detection& d = p.detection;
    d.has_frame = false;
    const double w = whole ? static_cast<double>(t_whole.data()[i]) : t.data()[i];
    // A frame number is written as a whole number, as the program reads it;
    // one that is not (a fraction, too large) as the number it is.
    if (kind != Input::kTimes && std::isfinite(w) && w == std::floor(w) &&
        std::fabs(w) < 9.0e18) {
      d.has_frame = true;
      d.frame = static_cast<std::int64_t>(w);
    } else {
      d.time = w;
    }
    d.id = ids.data()[i];
    if (kind == Input::kMot) {
      d.left = in[0].data()[i];
      d.top = in[1].data()[i];
      d.width = in[2].data()[i];
      d.height = in[3].data()[i];
      d.conf = in[4].data()[i];
    } else {
      d.col = in[0].data()[i];
      d.row = in[1].data()[i];
    }
    double* const v[] = {&p.Y,  &p.sigma_major, &p.sigma_minor, &p.ellipse_angle,
                         &p.track_x, &p.track_y, &p.vx, &p.vy, &p.speed,
                         &p.speed_sigma, &p.heading, &p.heading_sigma};
    for (std::size_t k = 0; k < std::size(v); ++k) *v[k] = out[k + 1].data()[i];
    writer.row(p, text);
    ++rows;
    if (text.size() >= kPiece) flush();
  }
  flush();
  return rows;
}

// A column's elements as a numpy array that owns them (no copy).
template <class T>
py::array_t<T> owned(groundcam::Column<T>&& v) {
  auto* held = new groundcam::Column<T>(std::move(v));
  const py::capsule free(held, [](void* p) { delete static_cast<groundcam::Column<T>*>(p); });
  return py::array_t<T>(static_cast<py::ssize_t>(held->size()), held->data(), free);
}

// Detections' CSV as the program reads it, from bytes or from a file (a
// path, read in pieces as the program reads it): (input kind, dict of
// columns, the skipped rows' messages). groundcam.read_detections calls it.
py::tuple read_detections(const py::object& source, const std::string& anchor) {
  const groundcam::Anchor a = [&] {
    try {
      return groundcam::anchor_from_name(anchor);
    } catch (const std::invalid_argument& e) {
      throw py::value_error(std::string("read_detections: ") + e.what());
    }
  }();
  groundcam::DetectionReader reader(a);
  groundcam::DetectionColumns c;
  if (py::isinstance<py::bytes>(source)) {
    char* data = nullptr;
    py::ssize_t size = 0;
    if (PyBytes_AsStringAndSize(source.ptr(), &data, &size) != 0) throw py::error_already_set();
    const std::string_view text(data, static_cast<std::size_t>(size));
    const py::gil_scoped_release nogil;
    reader.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    reader.feed(text);
    c = reader.finish();
  } else {
    const std::string path = py::str(source);
    int error = 0;
    {
      const py::gil_scoped_release nogil;
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        error = errno;
      } else {
        // A row for every 16 bytes at most: room reserved, not touched.
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_size > 0) {
          reader.reserve(static_cast<std::size_t>(st.st_size) / 16 + 1);
        }
        std::vector<char> buffer(1 << 16);
        try {
          for (;;) {
            const ssize_t got = ::read(fd, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
              error = errno;
              break;
            }
            if (got == 0) break;
            reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
          }
        } catch (...) {
          ::close(fd);
          throw;
        }
        ::close(fd);
        if (error == 0) c = reader.finish();
      }
    }
    if (error != 0) {
      errno = error;
      PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
      throw py::error_already_set();
    }
  }
  using Input = groundcam::TrackCsvWriter::Input;
  py::dict columns;
  const char* kind = "mot";
  if (c.input == Input::kTimes) {
    kind = "time";
    columns["time"] = owned(std::move(c.time));
  } else {
    kind = c.input == Input::kMot ? "mot" : "frame";
    columns["frame"] = owned(std::move(c.frame));
  }
  columns["id"] = owned(std::move(c.id));
  if (c.input == Input::kMot) {
    columns["bb_left"] = owned(std::move(c.left));
    columns["bb_top"] = owned(std::move(c.top));
    columns["bb_width"] = owned(std::move(c.width));
    columns["bb_height"] = owned(std::move(c.height));
    columns["conf"] = owned(std::move(c.conf));
  } else {
    columns["col"] = owned(std::move(c.col));
    columns["row"] = owned(std::move(c.row));
  }
  py::list bad;
  for (const auto& r : c.bad) bad.append(r.reason);
  return py::make_tuple(kind, columns, bad);
}

// A camera's error bars: the C++ call, a camera without a covariance
// saying so as ValueError.
template <class F>
auto error_bar(const F& f) {
  try {
    return f();
  } catch (const std::logic_error& e) {
    // These two types derive from std::logic_error but have translators of their own, so they are
    // rethrown unchanged: a domain_error that begins with "division by zero" still becomes
    // ZeroDivisionError. Other logic errors have no case in register_translators and are made
    // ValueError here.
    if (dynamic_cast<const std::invalid_argument*>(&e) != nullptr ||
        dynamic_cast<const std::domain_error*>(&e) != nullptr) {
      throw;
    }
    throw py::value_error(e.what());
  }
}

// The Camera's covariance and error bars, defined on the class the camera
// binding registered.
void bind_camera_uncertainty(py::module_& m) {
  // Borrows the existing Python class instead of registering Camera a second time, which pybind11
  // refuses. bind_camera must therefore have run on m first, as it does in module.cpp; otherwise
  // the attribute lookup fails and so does the import.
  py::class_<groundcam::Camera> camera =
      py::reinterpret_borrow<py::class_<groundcam::Camera>>(m.attr("Camera"));
  camera.def_property_readonly(
      "covariance",
      [](const groundcam::Camera& c) -> py::object {
        const groundcam::PoseCovariance* cov = c.covariance();
        if (cov == nullptr) return py::none();
        const auto n = static_cast<py::ssize_t>(cov->names.size());
        py::array_t<double> matrix({n, n});
        // The numbers are copied, so the array stays valid after the camera is gone and writing to
        // it leaves the camera unchanged. The matrix must hold exactly n * n values: 3 names go
        // with 9 doubles.
        std::copy(cov->matrix.begin(), cov->matrix.end(), matrix.mutable_data());
        return py::make_tuple(py::tuple(py::cast(cov->names)), matrix);
      },
      "The covariance of the fitted values the camera carries, (names, n x n array; angles "
      "in radians), or None: a fitted camera, or one read from a calibration file a fit "
      "wrote, carries one.");
  camera.def(
      "ground_covariance",
      [](const groundcam::Camera& c, double x, double y, double pixel_sigma) {
        // The lambda captures by reference, which is sound as error_bar calls it before returning.
        const auto v = error_bar([&] { return c.ground_covariance(x, y, pixel_sigma); });
        py::array_t<double> a({2, 2});
        std::copy(v.begin(), v.end(), a.mutable_data());
        return a;
      },
      "x"_a, "y"_a, "pixel_sigma"_a = 1.0,
      "2 x 2 covariance of the ground point of pixel (x, y): the camera's covariance plus "
      "pixel_sigma on each pixel coordinate. ValueError when the camera carries no "
      "covariance or the pixel does not see the ground.");
  camera.def(
      "distance_std",
      [](const groundcam::Camera& c, double x1, double y1, double x2, double y2,
         double pixel_sigma) {
        return error_bar([&] { return c.distance_std(x1, y1, x2, y2, pixel_sigma); });
      },
      "x1"_a, "y1"_a, "x2"_a, "y2"_a, "pixel_sigma"_a = 1.0,
      "Standard deviation of the ground distance between the ground points of two pixels. "
      "ValueError as ground_covariance, and when the two points coincide.");
}

}  // namespace

void bind_track(py::module_& m) {
  bind_camera_uncertainty(m);
  m.def("_track", &track, "camera"_a, "time"_a, "id"_a, "col"_a, "row"_a, "frames"_a,
        "fps"_a, "pixel_sigma"_a, "acceleration"_a, "initial_speed"_a, "turn"_a, "max_gap"_a,
        "smoothing"_a,
        "The tracker over columns (groundcam.tracks calls it): a dict of the 17 output "
        "columns and the number of bad rows.");
  m.def(
      "_column",
      [](std::size_t n, const py::object& dtype) {
        return column_array(py::dtype::from_args(dtype), n);
      },
      "n"_a, "dtype"_a,
      "An uninitialised array of n elements of dtype, on huge pages where the system offers "
      "them (groundcam.tracks' columns).");
  m.def("_read_detections", &read_detections, "source"_a, "anchor"_a,
        "Detections' CSV (bytes, or a path) as groundcam-track reads it "
        "(groundcam.read_detections calls it): (kind, dict of columns, skipped rows' "
        "messages).");
  m.def("_tracks_csv", &tracks_csv, "write"_a, "input"_a, "when"_a, "id"_a, "fields"_a,
        "table"_a, "metres_per_unit"_a,
        "The tracks table as groundcam-track's CSV text, given to write() in pieces "
        "(groundcam.write_tracks_csv calls it); gives the rows written.");
}

}  // namespace groundcam_python
