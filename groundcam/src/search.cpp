// Iso-line search over the 1000 x 1000 grid of the frame.
// Straightforward version; to be replaced by the optimised scan.
#include <cmath>
#include <utility>
#include <vector>

#include "groundcam/groundcam.h"

namespace groundcam {
namespace {

constexpr int kSamples = 1000;
constexpr double kTolerance = 0.001;

std::vector<double> grid(double extent) {
  std::vector<double> r(kSamples);
  const double step = extent / (kSamples - 1);
  for (int k = 0; k < kSamples - 1; ++k) r[k] = k * step;
  r[kSamples - 1] = extent;
  return r;
}

bool close(double a, double kept) {
  return std::fabs(a - kept) <= 1 + 0.00001 * std::fabs(kept);
}

template <class Residual>
std::pair<std::vector<double>, std::vector<double>> search(double val,
                                                           Residual residual) {
  const auto xs = grid(1280);
  const auto ys = grid(960);
  std::vector<std::pair<double, double>> solutions;
  for (double x : xs)
    for (double y : ys)
      if (residual(x, y, val) < kTolerance) solutions.emplace_back(x, y);
  std::pair<std::vector<double>, std::vector<double>> out;
  std::vector<std::pair<double, double>> unique;
  for (const auto& s : solutions) {
    bool is_unique = true;
    for (const auto& u : unique)
      if (close(s.first, u.first) && close(s.second, u.second)) {
        is_unique = false;
        break;
      }
    if (is_unique) unique.push_back(s);
  }
  for (const auto& u : unique) {
    out.first.push_back(u.first);
    out.second.push_back(u.second);
  }
  return out;
}

}  // namespace

std::pair<std::vector<double>, std::vector<double>> calc_zeros_xto0(double val) {
  return search(val, equations_xto0);
}
std::pair<std::vector<double>, std::vector<double>> calc_zeros_yto0(double val) {
  return search(val, equations_yto0);
}

}  // namespace groundcam
