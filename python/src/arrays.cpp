/*
 * Turns the numbers a Python caller passes into contiguous, aligned float64 arrays that C++ loops
 * can read through plain pointers. broadcast refuses dtypes that are not real, settles on one
 * common shape and expands the inputs that do not have it; its shape and scalar flag later decide
 * the form of the answer. one_dimensional does the same conversion for a single list of values.
 * The code calls Python throughout, so the caller must hold the GIL.
 */
#include "arrays.h"

#include <algorithm>
#include <climits>
#include <string>

namespace groundcam_python {

using namespace pybind11::literals;

namespace {

std::string shape_text(const py::array& a) {
  return py::str(a.attr("shape")).cast<std::string>();
}

// Real numbers only: a complex, boolean, text or object array is a mistake
// of the caller, not something to convert.
void require_real(const char* op, const char* name, const py::array& a) {
  // numpy's kind letters: i is signed, u unsigned and f floating, of any width, so int8 and
  // float16 both pass while bool (b) does not.
  const char kind = a.dtype().kind();
  if (kind != 'i' && kind != 'u' && kind != 'f') {
    throw py::type_error(std::string(op) + ": " + name +
                         " must hold real numbers, got dtype " +
                         py::str(a.dtype()).cast<std::string>());
  }
}

// As a contiguous, aligned float64 array, copied only when it is not one.
Doubles as_doubles(const py::handle& a) {
  Doubles d = Doubles::ensure(a);
  if (!d) throw py::error_already_set();
  // The flags of Doubles ask for C order and a cast but not for alignment, so a misaligned float64
  // array can come through ensure as it is; numpy.array then makes a fresh, aligned copy.
  if (!(py::detail::array_proxy(d.ptr())->flags & py::detail::npy_api::NPY_ARRAY_ALIGNED_)) {
    d = Doubles(py::module_::import("numpy").attr("array")(d, "dtype"_a = "float64", "order"_a = "C"));
  }
  return d;
}

}  // namespace

Broadcast broadcast(const char* op,
                    std::initializer_list<std::pair<const char*, py::handle>> inputs) {
  const py::module_ np = py::module_::import("numpy");
  std::vector<py::array> arrays;
  arrays.reserve(inputs.size());
  bool scalar = true;
  py::list shapes;
  for (const auto& [name, obj] : inputs) {
    py::array a = np.attr("asarray")(obj);
    require_real(op, name, a);
    scalar = scalar && a.ndim() == 0;
    shapes.append(a.attr("shape"));
    arrays.push_back(std::move(a));
  }
  // Inputs of one shape (the common call) need no broadcasting: numpy's
  // broadcast_shapes, a Python function, would cost more than the rest of
  // a small call.
  const bool one_shape = std::all_of(arrays.begin(), arrays.end(), [&](const py::array& a) {
    // The number of dimensions is compared first, so std::equal does not read past the end of the
    // first array's shape.
    return a.ndim() == arrays[0].ndim() &&
           std::equal(a.shape(), a.shape() + a.ndim(), arrays[0].shape());
  });
  py::tuple common;
  try {
    common = one_shape ? py::tuple(shapes[0]) : py::tuple(np.attr("broadcast_shapes")(*shapes));
  } catch (const py::error_already_set& e) {
    if (!e.matches(PyExc_ValueError)) throw;
    std::string what;
    std::size_t i = 0;
    for (const auto& input : inputs) {
      if (i != 0) what += i + 1 == inputs.size() ? " and " : ", ";
      what += std::string(input.first) + " of shape " + shape_text(arrays[i]);
      ++i;
    }
    throw py::value_error(std::string(op) + ": " + what +
                          " do not broadcast to one shape");
  }

  Broadcast b;
  b.scalar = scalar;
  // An empty shape () leaves the size at 1, the one element of a scalar; a dimension of 0 makes it
  // 0.
  b.size = 1;
  for (const py::handle d : common) {
    b.shape.push_back(d.cast<py::ssize_t>());
    b.size *= static_cast<std::size_t>(b.shape.back());
  }
  for (py::array& a : arrays) {
    // broadcast_to gives a view that repeats elements by stride: (3, 1) against (4,) becomes (3,
    // 4), which as_doubles copies into 12 contiguous values.
    const bool same = a.ndim() == static_cast<py::ssize_t>(b.shape.size()) &&
                      std::equal(b.shape.begin(), b.shape.end(), a.shape());
    b.arrays.push_back(same ? as_doubles(a)
                            : as_doubles(np.attr("broadcast_to")(a, common)));
  }
  return b;
}

unsigned thread_count(long long threads) {
  if (threads < 0) {
    throw py::value_error("threads = " + std::to_string(threads) +
                          " must be 0 (every CPU the process may run on) or positive");
  }
  // Capped before the cast: with a 32-bit unsigned, 2^32 would wrap to 0, and 0 means every CPU.
  return threads > UINT_MAX ? UINT_MAX : static_cast<unsigned>(threads);
}

Doubles one_dimensional(const char* op, const char* name, py::handle values) {
  const py::array a = py::module_::import("numpy").attr("asarray")(values);
  require_real(op, name, a);
  if (a.ndim() != 1) {
    throw py::value_error(std::string(op) + ": " + name +
                          " must be one-dimensional, got shape " + shape_text(a));
  }
  return as_doubles(a);
}

}  // namespace groundcam_python
