// The C++ side of the Python tests: runs one operation of groundcam::Camera
// or of gradekit on doubles read from a file and writes the doubles it gets,
// so that the tests compare the bytes of both sides.
//
//   python_reference CAMERA OP IN OUT
//
// CAMERA is one argument: "file:PATH", "reference",
// "model:u0,v0,f,dx,dy,alpha,beta,H,width,height,x0,y0" or
// "pose:u0,v0,f,dx,dy,width,height,H,depression,bearing,x0,y0", each of the
// last two optionally followed by ",roll,k1,k2,p1,p2,k3" (the lens), numbers
// in any form strtod reads (the tests pass hexadecimal floats, exact).
// OP "fit" fits the pose to the camera's intrinsics (see fit_result); OP
// "top_view_maps" takes xmin, xmax, ymin, ymax, resolution and writes the
// view's width and height, then map_x and map_y row after row.
// IN holds native doubles; OUT gets native doubles, or, when the operation
// throws, the text "ERROR <type>\n<message>".
#include <groundcam/camera.h>
#include <groundcam/fit.h>
#include <groundcam/top_view.h>
#include <groundcam/track.h>
#include <gradekit/gradekit.h>
#include <model/model.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using groundcam::Camera;
using Doubles = std::vector<double>;

std::vector<double> numbers(const std::string& list) {
  std::vector<double> v;
  const char* p = list.c_str();
  while (*p != '\0') {
    char* end = nullptr;
    v.push_back(std::strtod(p, &end));
    if (end == p) throw std::runtime_error("bad number list: " + list);
    p = *end == ',' ? end + 1 : end;
  }
  return v;
}

Camera make_camera(const std::string& recipe) {
  if (recipe == "reference") return Camera(Model::reference());
  if (recipe.rfind("file:", 0) == 0) return Camera::from_file(recipe.substr(5));
  const bool model = recipe.rfind("model:", 0) == 0;
  const bool pose = recipe.rfind("pose:", 0) == 0;
  if (!model && !pose) throw std::runtime_error("unknown camera: " + recipe);
  const Doubles v = numbers(recipe.substr(recipe.find(':') + 1));
  if (v.size() != 12 && v.size() != 18) throw std::runtime_error("need 12 or 18 values: " + recipe);
  // The lens, when the recipe gives one.
  auto with_lens = [&](groundcam::Intrinsics in) {
    if (v.size() == 18) {
      in.roll = v[12], in.k1 = v[13], in.k2 = v[14], in.p1 = v[15], in.p2 = v[16], in.k3 = v[17];
    }
    return in;
  };
  if (model) {
    Model m = Model::reference();
    m.u0 = v[0], m.v0 = v[1], m.f = v[2], m.dx = v[3], m.dy = v[4];
    m.alpha = v[5], m.beta = v[6], m.H = v[7];
    m.width = static_cast<int>(v[8]), m.height = static_cast<int>(v[9]);
    m.x0 = v[10], m.y0 = v[11];
    const Camera level(m);
    if (v.size() == 12) return level;
    // The Model's camera with a lens: the same pose.
    return Camera::from_pose(with_lens(level.intrinsics()), level.pose());
  }
  const groundcam::Intrinsics in{v[0], v[1], v[2], v[3], v[4],
                                 static_cast<int>(v[5]), static_cast<int>(v[6])};
  return Camera::from_pose(with_lens(in), {v[7], v[8], v[9], v[10], v[11]});
}

// The fit of the camera's intrinsics to the points: IN is [fit_position
// (NaN: the default), fit_focal, fit_roll (NaN: the default), height (NaN:
// none), robust (NaN: none), then x, y, Xw, Yw per point]; with
// `evidence`, after the five: the counts of points, upright objects,
// ground distances and horizon points, then their rows (4, 6, 6, 3 values).
// OUT: the camera's height, depression, bearing, x0, y0, f, roll; rms,
// converged, ambiguous, iterations; then per point the residual, the ground
// error; per fitted value its value and standard deviation; the
// correlation matrix, row-major; the outliers.
Doubles fit_result(const Camera& cam, const Doubles& in, bool evidence = false) {
  groundcam::FitOptions o;
  if (!std::isnan(in.at(0))) o.fit_position = in[0] != 0;
  o.fit_focal = in.at(1) != 0;
  if (!std::isnan(in.at(2))) o.fit_roll = in[2] != 0;
  if (!std::isnan(in.at(3))) o.height = in[3];
  if (!std::isnan(in.at(4))) o.robust = in[4];
  std::vector<groundcam::ControlPoint> pts;
  if (evidence) {
    std::size_t i = 9;
    const auto count = [&](std::size_t k) { return static_cast<std::size_t>(in.at(5 + k)); };
    for (std::size_t k = 0; k < count(0); ++k, i += 4) pts.push_back({in.at(i), in.at(i + 1), in.at(i + 2), in.at(i + 3)});
    for (std::size_t k = 0; k < count(1); ++k, i += 6)
      o.objects.push_back({in.at(i), in.at(i + 1), in.at(i + 2), in.at(i + 3), in.at(i + 4), in.at(i + 5)});
    for (std::size_t k = 0; k < count(2); ++k, i += 6)
      o.distances.push_back({in.at(i), in.at(i + 1), in.at(i + 2), in.at(i + 3), in.at(i + 4), in.at(i + 5)});
    for (std::size_t k = 0; k < count(3); ++k, i += 3) o.horizon.push_back({in.at(i), in.at(i + 1), in.at(i + 2)});
  } else {
    for (std::size_t i = 5; i + 3 < in.size(); i += 4) pts.push_back({in[i], in[i + 1], in[i + 2], in[i + 3]});
  }
  const groundcam::FitResult r = groundcam::fit_pose(cam.intrinsics(), pts, o);
  const groundcam::Pose p = r.camera.pose();
  const groundcam::Intrinsics& fi = r.camera.intrinsics();
  Doubles out{p.height, p.depression, p.bearing, p.x0, p.y0, fi.f, fi.roll, r.rms,
              r.converged ? 1.0 : 0.0, r.ambiguous ? 1.0 : 0.0, static_cast<double>(r.iterations)};
  out.insert(out.end(), r.residuals.begin(), r.residuals.end());
  out.insert(out.end(), r.ground_errors.begin(), r.ground_errors.end());
  out.insert(out.end(), r.values.begin(), r.values.end());
  out.insert(out.end(), r.std.begin(), r.std.end());
  out.insert(out.end(), r.correlation.begin(), r.correlation.end());
  for (std::size_t k : r.outliers) out.push_back(static_cast<double>(k));
  return out;
}

// The inputs split into `count` equal columns.
std::vector<std::span<const double>> columns(const Doubles& in, std::size_t count) {
  const std::size_t n = in.size() / count;
  std::vector<std::span<const double>> c;
  for (std::size_t i = 0; i < count; ++i) c.emplace_back(in.data() + i * n, n);
  return c;
}

void append(Doubles& out, std::span<const double> v) { out.insert(out.end(), v.begin(), v.end()); }

// Per-element scalar calls, NaN where one throws (what the Python side's
// vectorised height_of and sees_ground promise).
template <class F>
Doubles each(std::size_t n, F f) {
  Doubles out(n);
  for (std::size_t i = 0; i < n; ++i) {
    try {
      out[i] = f(i);
    } catch (const std::exception&) {
      out[i] = std::numeric_limits<double>::quiet_NaN();
    }
  }
  return out;
}

// Inputs with a leading length: [n, first n values, the rest].
std::pair<std::span<const double>, std::span<const double>> split(const Doubles& in) {
  const auto n = static_cast<std::size_t>(in.at(0));
  return {std::span(in).subspan(1, n), std::span(in).subspan(1 + n)};
}

Doubles run(const std::string& camera, const std::string& op, const Doubles& in) {
  // The line tools need no camera.
  if (op == "linear_regression") {
    const auto [x, y] = split(in);
    const auto [k, b, r] = gradekit::linear_regression(x, y);
    return {k, b, r};
  }
  if (op == "find_intersection") {
    const auto [l1, l2] = split(in);
    const auto p = gradekit::find_intersection(l1, l2);
    if (!p) return {};
    return {p->first, p->second};
  }
  if (op == "get_b") {
    const auto c = columns(in, 3);
    return each(c[0].size(), [&](std::size_t i) { return gradekit::get_b(c[0][i], c[1][i], c[2][i]); });
  }

  const Camera cam = make_camera(camera);
  if (op == "fit") return fit_result(cam, in);
  if (op == "fit_evidence") return fit_result(cam, in, true);
  if (op == "track") {
    // [fps, n, frames n, ids n, cols n, rows n]: the 17 columns of
    // track_table one after the other.
    const auto n = static_cast<std::size_t>(in.at(1));
    const std::span<const double> all(in);
    std::vector<std::int64_t> ids;
    for (const double v : all.subspan(2 + n, n)) ids.push_back(static_cast<std::int64_t>(v));
    groundcam::TrackOptions o;
    o.fps = in.at(0);
    o.pixel_sigma = 0.5;
    const auto t = groundcam::track_table(cam, all.subspan(2, n), ids, all.subspan(2 + 2 * n, n),
                                          all.subspan(2 + 3 * n, n), true, o);
    Doubles out;
    for (const auto* c : {&t.t, &t.X, &t.Y, &t.cov_xx, &t.cov_xy, &t.cov_yy, &t.sigma_major,
                          &t.sigma_minor, &t.ellipse_angle, &t.track_x, &t.track_y, &t.vx, &t.vy,
                          &t.speed, &t.speed_sigma, &t.heading, &t.heading_sigma}) {
      out.insert(out.end(), c->begin(), c->end());
    }
    return out;
  }
  using Pair = std::pair<double, double>;
  const std::map<std::string, std::function<Pair(double, double)>> pairs{
      {"ground_point", [&](double a, double b) { return cam.ground_point(a, b); }},
      {"ground_point_checked", [&](double a, double b) { return cam.ground_point_checked(a, b); }},
      {"pixel", [&](double a, double b) { return cam.pixel(a, b); }},
      {"pixel_checked", [&](double a, double b) { return cam.pixel_checked(a, b); }},
  };
  if (const auto f = pairs.find(op); f != pairs.end()) {
    const Pair p = f->second(in.at(0), in.at(1));
    return {p.first, p.second};
  }
  // "each:OP": the scalar OP on every element, each giving (first, second,
  // what it threw: 0 nothing, 1 a division by zero, 2 another domain error,
  // 3 an overflow), NaN in the values where it threw.
  if (op.rfind("each:", 0) == 0) {
    const std::string name = op.substr(5);
    std::function<Pair(double, double, double)> f;
    if (const auto g = pairs.find(name); g != pairs.end()) {
      f = [g](double a, double b, double) { return g->second(a, b); };
    } else if (name == "residual_x") {
      f = [&](double a, double b, double v) { return Pair(cam.residual_x(a, b, v), 0.0); };
    } else if (name == "residual_y") {
      f = [&](double a, double b, double v) { return Pair(cam.residual_y(a, b, v), 0.0); };
    } else {
      throw std::runtime_error("unknown operation: " + op);
    }
    const auto c = columns(in, 3);
    Doubles out;
    for (std::size_t i = 0; i < c[0].size(); ++i) {
      const double nan = std::numeric_limits<double>::quiet_NaN();
      try {
        const Pair p = f(c[0][i], c[1][i], c[2][i]);
        out.insert(out.end(), {p.first, p.second, 0.0});
      } catch (const std::domain_error& e) {
        const bool division = std::string(e.what()).rfind("division by zero", 0) == 0;
        out.insert(out.end(), {nan, nan, division ? 1.0 : 2.0});
      } catch (const std::overflow_error&) {
        out.insert(out.end(), {nan, nan, 3.0});
      }
    }
    return out;
  }
  if (op == "ground_points" || op == "pixels") {
    const auto c = columns(in, 2);
    Doubles a(c[0].size()), b(c[0].size());
    if (op == "ground_points") {
      cam.ground_points(c[0], c[1], a, b, 1);
    } else {
      cam.pixels(c[0], c[1], a, b, 1);
    }
    append(a, b);
    return a;
  }
  if (op == "height_of") {
    const auto c = columns(in, 4);
    return each(c[0].size(), [&](std::size_t i) { return cam.height_of(c[0][i], c[1][i], c[2][i], c[3][i]); });
  }
  if (op == "sees_ground") {
    const auto c = columns(in, 2);
    return each(c[0].size(), [&](std::size_t i) { return cam.sees_ground(c[0][i], c[1][i]) ? 1.0 : 0.0; });
  }
  if (op == "residual_x") return {cam.residual_x(in.at(0), in.at(1), in.at(2))};
  if (op == "residual_y") return {cam.residual_y(in.at(0), in.at(1), in.at(2))};
  if (op == "horizon_y") return {cam.horizon_y()};
  if (op == "horizon_y_at") {
    return each(in.size(), [&](std::size_t i) { return cam.horizon_y(in[i]); });
  }
  if (op == "intrinsics") {
    const groundcam::Intrinsics& i = cam.intrinsics();
    return {i.u0, i.v0, i.f, i.dx, i.dy, i.roll, i.k1, i.k2, i.p1, i.p2, i.k3};
  }
  if (op == "alpha") return {cam.alpha(), cam.beta()};
  if (op == "pose") {
    const groundcam::Pose p = cam.pose();
    return {p.height, p.depression, p.bearing, p.x0, p.y0};
  }
  if (op == "top_view_maps") {
    const groundcam::TopViewMaps m =
        groundcam::top_view_maps(cam, {in.at(0), in.at(1), in.at(2), in.at(3)}, in.at(4), 1);
    Doubles out{static_cast<double>(m.width), static_cast<double>(m.height)};
    out.insert(out.end(), m.map_x.begin(), m.map_x.end());
    out.insert(out.end(), m.map_y.begin(), m.map_y.end());
    return out;
  }
  if (op == "search_x" || op == "search_y") {
    groundcam::SearchOptions options;
    options.samples = static_cast<int>(in.at(1));
    options.tolerance = in.at(2);
    const auto found = op == "search_x" ? cam.search_x(in.at(0), options)
                                        : cam.search_y(in.at(0), options);
    Doubles out = found.first;
    append(out, found.second);
    return out;
  }
  throw std::runtime_error("unknown operation: " + op);
}

template <class E>
bool is(const std::exception& e) {
  return dynamic_cast<const E*>(&e) != nullptr;
}

std::string type_of(const std::exception& e) {
  if (is<std::invalid_argument>(e)) return "invalid_argument";
  if (is<std::domain_error>(e)) return "domain_error";
  if (is<std::overflow_error>(e)) return "overflow_error";
  if (is<std::runtime_error>(e)) return "runtime_error";
  return "exception";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: python_reference CAMERA OP IN OUT\n");
    return 2;
  }
  std::ifstream in_file(argv[3], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in_file)), std::istreambuf_iterator<char>());
  Doubles in(bytes.size() / sizeof(double));
  std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(in.size() * sizeof(double)),
            reinterpret_cast<char*>(in.data()));
  std::ofstream out(argv[4], std::ios::binary);
  try {
    const Doubles result = run(argv[1], argv[2], in);
    out.write(reinterpret_cast<const char*>(result.data()),
              static_cast<std::streamsize>(result.size() * sizeof(double)));
  } catch (const std::exception& e) {
    out << "ERROR " << type_of(e) << "\n" << e.what();
  }
  return out ? 0 : 1;
}
