// Camera's batches over numpy arrays, on the camera library's threads with
// the GIL released.
#include "camera_binding.h"
#include "bind.h"
#include "python_errors.h"

namespace groundcam_python {

using namespace pybind11::literals;
using groundcam::Camera;
using groundcam::Intrinsics;
using groundcam::Pose;

// Adds to the Python Camera the calls that take numbers or arrays and answer element by element.
// Each call broadcasts its inputs, converts the thread count, makes its output arrays and takes
// raw access to them, then lets between_signals hand out ranges [from, to) of the flat element
// index. Two calls pass a range whole to the camera library together with n; the other two cut it
// up with in_blocks and ask the camera about one element at a time. There an element that fails
// becomes NaN or false, so it does not stop the rest of the batch.
void bind_camera_batches(py::class_<Camera>& camera) {
  camera
      // ---- Vectorised --------------------------------------------------------
      .def(
          "ground_points",
          [](const Camera& c, const py::object& x, const py::object& y, long long threads,
             const py::object& out) {
            Broadcast b = broadcast("ground_points", {{"x", x}, {"y", y}});
            const unsigned n = thread_count(threads);
            auto [Xw, Yw] = batch_outputs("ground_points", b, out);
            // Taken before the work starts, because mutable_data throws for a read-only array and
            // that error belongs in the calling thread. Each span covers b.size elements, the
            // broadcast shape laid out flat.
            const std::span<double> sX(Xw.mutable_data(), b.size), sY(Yw.mutable_data(), b.size);
            between_signals(b.size, n, [&](std::size_t from, std::size_t to) {
              // subspan takes an offset and a length, so the range 1000 to 1500 becomes
              // subspan(1000, 500). Inputs and outputs are cut alike, which keeps the answer for
              // pixel i at index i.
              c.ground_points(b.span(0).subspan(from, to - from), b.span(1).subspan(from, to - from),
                              sX.subspan(from, to - from), sY.subspan(from, to - from), n);
            });
            // With out given, the caller gets a tuple of arrays even for scalar inputs; the turn
            // to two floats belongs to pair_result, which this return bypasses.
            if (!out.is_none()) return py::make_tuple(Xw, Yw);
            return pair_result(b, Xw, Yw);
          },
          "x"_a, "y"_a, py::kw_only(), "threads"_a = 0, "out"_a = py::none(),
          (std::string(R"(The ground points (Xw, Yw), site frame, seen by the pixels (x, y).

x, y: numbers or arrays (any shapes that broadcast together; integers are
taken as floats). Returns two float64 arrays of the broadcast shape (two
floats for scalars): element for element what ground_point gives, bit for
bit, NaN in both where there is no ground point (see ground_point; an
infinite or NaN pixel among them). An element without an answer costs no
more than one with an answer.)") + kThreadsDoc + kOutDoc).c_str())
      .def(
          "pixels",
          [](const Camera& c, const py::object& Xw, const py::object& Yw, long long threads,
             const py::object& out) {
            Broadcast b = broadcast("pixels", {{"Xw", Xw}, {"Yw", Yw}});
            const unsigned n = thread_count(threads);
            // The mirror image of ground_points: here the ground coordinates are the broadcast
            // inputs and the pixel coordinates the outputs, in the order x, y that out must follow
            // too.
            auto [x, y] = batch_outputs("pixels", b, out);
            const std::span<double> sx(x.mutable_data(), b.size), sy(y.mutable_data(), b.size);
            between_signals(b.size, n, [&](std::size_t from, std::size_t to) {
              c.pixels(b.span(0).subspan(from, to - from), b.span(1).subspan(from, to - from),
                       sx.subspan(from, to - from), sy.subspan(from, to - from), n);
            });
            if (!out.is_none()) return py::make_tuple(x, y);
            return pair_result(b, x, y);
          },
          "Xw"_a, "Yw"_a, py::kw_only(), "threads"_a = 0, "out"_a = py::none(),
          (std::string(R"(The sub-pixel positions (x, y) at which the ground points (Xw, Yw), site frame, are seen.

Xw, Yw: numbers or arrays of shapes that broadcast together. Returns two
float64 arrays of the broadcast shape (two floats for scalars): element for
element what pixel gives, bit for bit, NaN in both where the point has no
image (see pixel; an infinite or NaN point among them).)") + kThreadsDoc + kOutDoc).c_str())
      .def(
          "height_of",
          [](const Camera& c, const py::object& x_bot, const py::object& y_bot,
             const py::object& x_top, const py::object& y_top, long long threads) {
            const Broadcast b = broadcast(
                "height_of",
                {{"x_bot", x_bot}, {"y_bot", y_bot}, {"x_top", x_top}, {"y_top", y_top}});
            const unsigned n = thread_count(threads);
            Doubles h = output<double>(b);
            double* out = h.mutable_data();
            // One index i serves all four inputs, so each array in b has to hold b.size doubles in
            // broadcast order. b and h live until the lambda returns, which keeps these pointers
            // valid for the whole of between_signals.
            const double *xb = b.arrays[0].data(), *yb = b.arrays[1].data(),
                         *xt = b.arrays[2].data(), *yt = b.arrays[3].data();
            between_signals(b.size, n, [&](std::size_t from, std::size_t to) {
              in_blocks(to - from, n, [&](std::size_t begin, std::size_t end) {
                // in_blocks counts from 0 within the range, so from is added back: with from =
                // 1000 and a block 100 to 200, i runs from 1100 to 1199.
                for (std::size_t i = from + begin; i < from + end; ++i) {
                  // A foot without a ground point is the common failure
                  // (a pixel on the sky): told by the plain ground point,
                  // without an exception thrown and caught for it.
                  if (std::isnan(c.ground_point(xb[i], yb[i]).first)) {
                    // The test before this stands outside the try, so it relies on ground_point
                    // answering NaN for a missing ground point.
                    out[i] = kNaN;
                    continue;
                  }
                  try {
                    out[i] = c.height_of(xb[i], yb[i], xt[i], yt[i]);
                  } catch (...) {
                    // Caught per element: an exception that left the loop would cost the answers
                    // of the other elements too. What ends up here has a foot on the ground, for
                    // instance with a top whose distortion cannot be undone.
                    out[i] = kNaN;
                  }
                }
              });
            });
            return result(b, h);
          },
          "x_bot"_a, "y_bot"_a, "x_top"_a, "y_top"_a, py::kw_only(), "threads"_a = 0,
          (std::string(R"(Height, ground unit, of upright objects with the foot seen at pixel (x_bot, y_bot) and the top at (x_top, y_top).

The height at which the top's line of sight passes nearest (horizontally)
to the vertical through the foot's ground point: for a top on the image of
that vertical, the height of the top exactly, wherever the object stands
(in front of the camera, under it or behind the point below it). Both
pixels go through the lens. Numbers or arrays of shapes that broadcast
together; returns a float64 array of that shape (a float for scalars), NaN
where there is no height: the foot has no ground point (see ground_point),
the top's distortion cannot be undone, or the top is seen straight down
(at the nadir).)") + kThreadsDoc).c_str())
      .def(
          "sees_ground",
          [](const Camera& c, const py::object& x, const py::object& y, long long threads) {
            const Broadcast b = broadcast("sees_ground", {{"x", x}, {"y", y}});
            const unsigned n = thread_count(threads);
            auto seen = output<bool>(b);
            bool* out = seen.mutable_data();
            const double *xs = b.arrays[0].data(), *ys = b.arrays[1].data();
            between_signals(b.size, n, [&](std::size_t from, std::size_t to) {
              in_blocks(to - from, n, [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = from + begin; i < from + end; ++i) {
                  try {
                    // Every element is a bool of its own in memory, so blocks can write
                    // neighbouring answers from different threads without a lock.
                    out[i] = c.sees_ground(xs[i], ys[i]);
                  } catch (...) {
                    // A bool has no NaN, so a pixel without a line of sight reads the same as one
                    // whose line misses the ground.
                    out[i] = false;
                  }
                }
              });
            });
            return result(b, seen);
          },
          "x"_a, "y"_a, py::kw_only(), "threads"_a = 0,
          (std::string(R"(Whether the line of sight of pixel (x, y), through the lens, meets the ground in front of the camera.

Past straight down too. False for a pixel that is not finite or whose
distortion cannot be undone (it has no line of sight). Numbers or arrays of
shapes that broadcast together; returns a bool array of that shape (a bool
for scalars).)") + kThreadsDoc).c_str());
}

}  // namespace groundcam_python
