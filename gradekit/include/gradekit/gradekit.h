// gradekit: straight lines in the image plane of the groundcam camera.
#pragma once

#include <optional>
#include <span>
#include <tuple>
#include <utility>

#include "gradekit/export.h"
#include "model/model.h"

namespace gradekit {

// Loaded after the provider and groundcam; kept for callers, read by no
// operation of this library.
extern GRADEKIT_EXPORT const Model model;
extern GRADEKIT_EXPORT const double alpha;
extern GRADEKIT_EXPORT const double beta;

GRADEKIT_EXPORT double get_k(double alpha, double beta, double x, double y);
GRADEKIT_EXPORT double get_k2(double alpha, double beta, double Xw, double Yw);
GRADEKIT_EXPORT double get_b(double x, double y, double k);
GRADEKIT_EXPORT std::tuple<double, double, double> linear_regression(
    std::span<const double> x, std::span<const double> y);
GRADEKIT_EXPORT std::optional<std::pair<double, double>> find_intersection(
    std::span<const double> line1, std::span<const double> line2);

}  // namespace gradekit
