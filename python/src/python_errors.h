// How the library's exceptions reach Python: each as the Python type that
// says the same thing, with the library's own message.
#pragma once

#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>

namespace groundcam_python {

// Registers, for this module only:
//   std::invalid_argument                       -> ValueError
//   std::domain_error "division by zero: ..."   -> ZeroDivisionError
//   any other std::domain_error                 -> ValueError
//   std::overflow_error                         -> OverflowError
void register_translators();

// Sets the Python error `type` with `message`, whose bytes need not be
// UTF-8 (a file name is any bytes): those that are not are shown as \xNN.
void set_error(PyObject* type, const std::string& message);

// The Python type for the std::runtime_error message of the calibration
// reader about the file at `path`.
PyObject* calibration_error_type(const std::string& path, const std::string& message);

// Runs read(), which reads the calibration file at `path`, and turns its
// std::runtime_error into OSError (or the subclass that names the cause)
// when the file cannot be opened or read, ValueError when it is malformed.
// The other exceptions pass through to the translators above.
template <class Read>
auto reading_calibration(const std::string& path, Read read) -> decltype(read()) {
  try {
    return read();
  } catch (const std::overflow_error&) {
    throw;
  } catch (const std::range_error&) {
    throw;
  } catch (const std::runtime_error& e) {
    set_error(calibration_error_type(path, e.what()), e.what());
    throw pybind11::error_already_set();
  }
}

}  // namespace groundcam_python
