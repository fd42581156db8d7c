// numpy inputs of the vectorised operations: broadcast to one shape, handed
// to C++ as contiguous float64 spans (copied only where they are not that
// already), and the outputs allocated in that shape.
#pragma once

#include "blocks.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <initializer_list>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace groundcam_python {

namespace py = pybind11;

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The inputs of one call, broadcast.
struct Broadcast {
  std::vector<py::ssize_t> shape;  // the common shape
  std::vector<Doubles> arrays;     // one per input, C-contiguous, that shape
  std::size_t size = 0;            // elements in the shape
  bool scalar = false;             // every input was a scalar or 0-d array

  std::span<const double> span(std::size_t i) const {
    return {arrays[i].data(), size};
  }
};

// Converts each input (numpy array, scalar, nested sequence) of operation
// `op` with np.asarray and broadcasts them together. Integer and
// floating-point inputs are taken; other dtypes raise TypeError, shapes that
// do not broadcast ValueError, both naming the inputs.
Broadcast broadcast(const char* op,
                    std::initializer_list<std::pair<const char*, py::handle>> inputs);

// A new, uninitialised array of the broadcast shape.
template <class T>
py::array_t<T, py::array::c_style | py::array::forcecast> output(const Broadcast& b) {
  return py::array_t<T, py::array::c_style | py::array::forcecast>(b.shape);
}

// What a vectorised operation returns for an output: the array, or its one
// element as a Python scalar when every input was a scalar (as numpy's own
// functions do).
template <class Array>
py::object result(const Broadcast& b, Array& out) {
  if (b.scalar) return py::cast(*out.data());
  return std::move(out);
}

// The number of threads a call asked for: 0 means every CPU the process may run on.
unsigned thread_count(long long threads);

using groundcam::detail::in_blocks;

// Elements a thread works on between two looks for signals: some tens of
// milliseconds of the slowest batch.
constexpr std::size_t kPerThreadBetweenSignals = std::size_t{1} << 18;

// Runs work(begin, end) over [0, n) with the GIL released, in stretches of
// kPerThreadBetweenSignals elements for each of `threads` threads (0: the
// usable CPUs), taking the GIL between two stretches to run the signal
// handlers: Ctrl-C stops a long batch there, its exception (KeyboardInterrupt)
// propagates, and the elements after the stretch are left as they were.
template <class Work>
void between_signals(std::size_t n, unsigned threads, const Work& work) {
  const std::size_t t = threads == 0 ? groundcam::detail::usable_threads() : threads;
  const std::size_t stretch = kPerThreadBetweenSignals * t;
  for (std::size_t begin = 0; begin < n; begin += stretch) {
    if (begin > 0 && PyErr_CheckSignals() != 0) throw py::error_already_set();
    const std::size_t end = std::min(n, begin + stretch);
    const py::gil_scoped_release nogil;
    work(begin, end);
  }
}

// A one-dimensional float64 copy of a sequence or array argument `name` of
// operation `op`; ValueError when it has another number of dimensions.
Doubles one_dimensional(const char* op, const char* name, py::handle values);

}  // namespace groundcam_python
