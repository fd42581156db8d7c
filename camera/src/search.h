// The iso-line search over a grid of the frame, shared by Camera and the
// library-level free functions. Not installed.
#pragma once

#include <functional>

#include "groundcam/camera.h"
#include "groundcam/camera_export.h"

namespace groundcam::detail {

// What the chain reads of a camera.
struct ChainTerms {
  double u0, v0, dx, dy, f, H;
  double seta;   // depression of the optical axis
  double gamma;  // bearing of the optical axis
};

enum class Coordinate { Xw, Yw };

// (w + offset - val)^2 for the chain's coordinate w of pixel (x, y); the
// offset is added only when it is not 0. Throws as the chain does.
GROUNDCAM_CAMERA_EXPORT double chain_residual(const ChainTerms& t,
                                              Coordinate c, double x,
                                              double y, double val,
                                              double offset);

// Every sample of the options' grid over [0, width] x [0, height] whose
// chain_residual is below the tolerance, thinned, in scan order. Throws the
// error of the first failing sample in scan order. Runs the chain only on
// the samples near the line that a per-row bound cannot exclude, on up to
// options.threads threads; the same points and the same first error as
// exhaustive_search, to the bit.
GROUNDCAM_CAMERA_EXPORT SearchResult iso_line_search(
    const ChainTerms& t, Coordinate c, double val, double offset,
    double width, double height, const SearchOptions& options);

// The same search with every sample of the grid through the chain, on one
// thread (options.threads is not read): the reference the banded search is
// checked against, and what it falls back on.
GROUNDCAM_CAMERA_EXPORT SearchResult exhaustive_search(
    const ChainTerms& t, Coordinate c, double val, double offset,
    double width, double height, const SearchOptions& options);

// The search's grid, acceptance test, thinning and scan order over any
// residual(x, y), sample by sample (the search through a lens). Throws the
// error of the first failing sample in scan order.
GROUNDCAM_CAMERA_EXPORT SearchResult residual_search(
    const std::function<double(double, double)>& residual, double width,
    double height, const SearchOptions& options);

}  // namespace groundcam::detail
