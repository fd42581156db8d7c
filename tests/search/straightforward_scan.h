// The iso-line search written the plain way, as an independent check of the
// library's: the public residual at every sample of the grid in scan order,
// then the thinning that compares each accepted sample with every kept one.
#pragma once

#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "groundcam/groundcam.h"

namespace straightforward {

using Result = std::pair<std::vector<double>, std::vector<double>>;
using Residual = double (*)(double, double, double);
using Point = std::pair<double, double>;

constexpr double kTolerance = 0.001;

// 1000 samples from 0 to extent: k times the step, the last exactly extent.
inline std::vector<double> grid(double extent) {
  std::vector<double> r;
  const double step = extent / 999;
  for (int k = 0; k < 999; ++k) r.push_back(k * step);
  r.push_back(extent);
  return r;
}

inline const std::vector<double>& x_range() {
  static const std::vector<double> r = grid(1280);
  return r;
}

inline const std::vector<double>& y_range() {
  static const std::vector<double> r = grid(960);
  return r;
}

// The closeness of `a` to the kept `kept`, one coordinate.
inline bool close(double a, double kept) {
  return std::fabs(a - kept) <= 1 + 0.00001 * std::fabs(kept);
}

// Every accepted sample, x outer and y inner.
inline std::vector<Point> accepted(double val, Residual residual) {
  std::vector<Point> solutions;
  for (double x : x_range())
    for (double y : y_range())
      if (residual(x, y, val) < kTolerance) solutions.emplace_back(x, y);
  return solutions;
}

// Each accepted sample against every kept one, the first of a group kept.
inline Result thin(const std::vector<Point>& solutions) {
  std::vector<Point> unique;
  for (const Point& sol : solutions) {
    bool is_unique = true;
    for (const Point& usol : unique) {
      if (close(sol.first, usol.first) && close(sol.second, usol.second)) {
        is_unique = false;
        break;
      }
    }
    if (is_unique) unique.push_back(sol);
  }
  Result out;
  for (const Point& u : unique) {
    out.first.push_back(u.first);
    out.second.push_back(u.second);
  }
  return out;
}

inline Result search(double val, Residual residual) {
  return thin(accepted(val, residual));
}

// What a call ended with: its result, or the type and text of its error.
struct Outcome {
  std::optional<Result> result;
  std::string error_type;
  std::string error_message;
};

template <class Call>
Outcome outcome_of(Call call) {
  Outcome o;
  try {
    o.result = call();
  } catch (const std::exception& e) {
    o.error_type = typeid(e).name();
    o.error_message = e.what();
  }
  return o;
}

}  // namespace straightforward
