/*
 * Turns C++ exceptions and calibration-reader messages into Python errors. The translators choose
 * the Python type from the C++ type and, for domain_error, from the start of its text.
 * calibration_error_type works from text alone: it rebuilds the prefix the reader puts before a
 * file failure and compares what follows. The wording and escaping here must therefore stay equal
 * to the reader's, or file errors fall back to ValueError.
 */
#include "python_errors.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace groundcam_python {
namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
  // substr stops at the end of s, so a text shorter than the prefix compares unequal.
  return s.substr(0, prefix.size()) == prefix;
}

// The file name as the calibration reader shows it in its messages:
// quoted, control bytes escaped.
std::string shown(std::string_view s) {
  std::string out = "'";
  for (const char c : s) {
    // Where char is signed, bytes from 0x80 up would be negative and count as control bytes;
    // unsigned, they are copied as they are. A newline, 0x0a, becomes the four characters \x0a.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 0xf];
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

void set_error(PyObject* type, const std::string& message) {
  // A byte that is not valid UTF-8, say 0xff in a file name, shows as \xff instead of failing the
  // decoding.
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()),
                                        "backslashreplace");
  if (text == nullptr) return;  // the decoding's own error stands
  PyErr_SetObject(type, text);
  // PyErr_SetObject takes its own reference, so this one has to be given up.
  Py_DECREF(text);
}

void register_translators() {
  pybind11::register_local_exception_translator([](std::exception_ptr p) {
    try {
      // An exception that matches no catch below leaves the lambda, and pybind11 passes it to the
      // next translator.
      if (p) std::rethrow_exception(p);
    } catch (const std::invalid_argument& e) {
      set_error(PyExc_ValueError, e.what());
    } catch (const std::domain_error& e) {
      set_error(starts_with(e.what(), "division by zero") ? PyExc_ZeroDivisionError
                                                          : PyExc_ValueError,
                e.what());
    } catch (const std::overflow_error& e) {
      set_error(PyExc_OverflowError, e.what());
    }
  });
}

PyObject* calibration_error_type(const std::string& path,
                                 const std::string& message) {
  // The reader says "calibration '<file>': <what>" when the file itself
  // fails, and "calibration '<file>':<line>: <what>" or a line-less
  // "<what>" about its content when it is malformed.
  const std::string prefix = "calibration " + shown(path) + ": ";
  // The space after the colon tells the two forms apart: 'a.yml': matches, while 'a.yml':7: has a
  // digit there and is a ValueError about the content.
  if (!starts_with(message, prefix)) return PyExc_ValueError;
  const std::string_view what = std::string_view(message).substr(prefix.size());
  if (starts_with(what, "is a directory")) return PyExc_IsADirectoryError;
  if (starts_with(what, "cannot read the file")) return PyExc_OSError;
  if (starts_with(what, "cannot open the file (")) {
    const std::string_view cause = what.substr(std::strlen("cannot open the file ("));
    // Compares with the system's own text for the error number, so no message is spelled out here.
    const auto is = [&](int err) { return starts_with(cause, std::strerror(err)); };
    if (is(ENOENT)) return PyExc_FileNotFoundError;
    if (is(EACCES) || is(EPERM)) return PyExc_PermissionError;
    if (is(ENOTDIR)) return PyExc_NotADirectoryError;
    return PyExc_OSError;
  }
  return PyExc_ValueError;
}

}  // namespace groundcam_python
