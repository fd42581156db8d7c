// groundcam-calibrate's map module: the site, the fit of points on the map,
// the report's map block and the GeoJSON, with the geo library (map_part.h).
#include <algorithm>
#include <cmath>
#include <iomanip>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "error_text.h"
#include "groundcam/geo_fit.h"
#include "groundcam/geojson.h"
#include "groundcam/site.h"
#include "map_part.h"
#include "model/model.h"

namespace calibrate {
namespace {

using groundcam_internal::num;  // shortest text that reads back the same

// Digits after the point are fixed, trailing zeros kept: fixed(1.5, 4) gives "1.5000". This suits
// figures meant for reading; num is used where the exact value must survive.
std::string fixed(double v, int decimals) {
  std::ostringstream s;
  s << std::fixed << std::setprecision(decimals) << v;
  return s.str();
}

// The site's own words for the report.
std::string site_line(const groundcam::Site& site) {
  const groundcam::LatLon o = site.origin();
  if (site.is_local()) {
    return "local transverse Mercator frame in metres at latitude " + fixed(o.lat, 8) +
           ", longitude " + fixed(o.lon, 8);
  }
  const auto [E0, N0] = site.crs_origin();
  // The shift is printed with num, not rounded, so that a reader can add E0 and N0 back to site
  // coordinates without losing digits.
  return site.crs() + " shifted by E0 " + num(E0) + ", N0 " + num(N0) + " (" + site.unit() + ")";
}

// The MapSite behind each site this module hands out, from local_site and from fit alike. fit
// relies on that when it casts a MapSite back to this type.
class SiteOnMap final : public MapSite {
 public:
  explicit SiteOnMap(groundcam::Site site) : site_(std::move(site)) {}
  const groundcam::Site& site() const { return site_; }

  std::string unit() const override { return site_.unit(); }

  std::string report(const std::string& origin, const groundcam::Camera& camera,
                     const std::optional<std::string>& crs) const override {
    std::ostringstream out;
    const groundcam::Pose pose = camera.pose();
    out << "\non the map\n  site        " << site_line(site_) << " (" << origin << ")\n";
    // A position that cannot be converted becomes a line of the report instead of ending it; the
    // site line above is already written by then.
    try {
      const groundcam::LatLon c = site_.to_wgs84(pose.x0, pose.y0);
      out << "  camera      latitude " << fixed(c.lat, 9) << ", longitude " << fixed(c.lon, 9)
          << " (WGS84, the point below it)\n";
      if (crs) {
        const auto [E, N] = site_.to_crs(*crs, pose.x0, pose.y0);
        out << "  camera      E " << fixed(E, 4) << ", N " << fixed(N, 4) << " in " << *crs << "\n";
      }
    } catch (const std::exception& e) {
      out << "  camera      has no latitude/longitude: " << e.what() << "\n";
    }
    return out.str();
  }

  // The control points and their residuals on the ground (from the point to
  // where the fitted camera sees its measured pixel); the camera, and the
  // ellipse that holds its position with 2-sigma probability per axis (the
  // square root of the 2 x 2 covariance's eigenvalues, times 2).
  std::string geojson(const PointsTable& table, const groundcam::FitResult& fit) const override {
    // GeoJSON holds degrees to 1e-9 (about 0.1 mm): shapes finer than that
    // would collapse there, and are left as properties of their points.
    const groundcam::Site& site = site_;
    // The limit is two units of the last digit kept, so two positions that pass still differ after
    // rounding. A difference in either latitude or longitude is enough.
    const auto apart_on_map = [&site](double x1, double y1, double x2, double y2) {
      const groundcam::LatLon a = site.to_wgs84(x1, y1), b = site.to_wgs84(x2, y2);
      return std::fabs(a.lat - b.lat) > 2e-9 || std::fabs(a.lon - b.lon) > 2e-9;
    };
    std::vector<groundcam::MapFeature> features;
    const groundcam::Pose pose = fit.camera.pose();
    groundcam::MapFeature camera;
    camera.points.push_back({pose.x0, pose.y0});
    camera.properties = {{"kind", std::string("camera")}, {"height", pose.height}};
    // The position's places in the covariance are looked up by parameter name. Unless both x0 and
    // y0 are among the fit's names there is no ellipse, and the camera goes out as a plain point.
    std::optional<std::size_t> ix, iy;
    for (std::size_t i = 0; i < fit.names.size(); ++i) {
      if (fit.names[i] == "x0") ix = i;
      if (fit.names[i] == "y0") iy = i;
    }
    if (ix && iy) {
      const std::size_t n = fit.names.size();
      // The covariance is a flat n x n array, row by row. With n = 5, x0 at 3 and y0 at 4, sxx is
      // element 18, syy 24 and sxy 19.
      const double sxx = fit.covariance[*ix * n + *ix], syy = fit.covariance[*iy * n + *iy];
      const double sxy = fit.covariance[*ix * n + *iy];
      // The ellipse's axes: the eigenvectors of [[sxx, sxy], [sxy, syy]].
      const double mid = (sxx + syy) / 2, half = std::hypot((sxx - syy) / 2, sxy);
      // For sxx = 5, syy = 2, sxy = 2: mid is 3.5 and half 2.5, so the eigenvalues are 6 and 1 and
      // the 2-sigma semi-axes about 4.90 and 2. The clamp at 0 keeps a tiny negative from rounding
      // out of the square roots.
      const double l1 = std::max(mid + half, 0.0), l2 = std::max(mid - half, 0.0);
      // Direction of the major axis, counter-clockwise from the X axis; about 26.6 degrees for the
      // numbers above.
      const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
      groundcam::MapFeature ellipse;
      ellipse.kind = groundcam::MapFeature::Kind::polygon;
      constexpr int kSides = 64;
      for (int k = 0; k < kSides; ++k) {
        const double t = 2 * std::numbers::pi * k / kSides;
        const double a = 2 * std::sqrt(l1) * std::cos(t), b = 2 * std::sqrt(l2) * std::sin(t);
        ellipse.points.push_back({pose.x0 + a * std::cos(angle) - b * std::sin(angle),
                                  pose.y0 + a * std::sin(angle) + b * std::cos(angle)});
      }
      ellipse.properties = {{"kind", std::string("camera position, 2 sigma")},
                            {"semi_major", 2 * std::sqrt(l1)},
                            {"semi_minor", 2 * std::sqrt(l2)}};
      camera.properties.emplace_back("position_2sigma_semi_major", 2 * std::sqrt(l1));
      camera.properties.emplace_back("position_2sigma_semi_minor", 2 * std::sqrt(l2));
      // A flat ellipse, or one with any side too short for the written degrees, is left out whole.
      // The modulo also tests the closing side, from the last vertex to the first.
      bool drawable = l2 > 0;
      for (std::size_t k = 0; drawable && k < ellipse.points.size(); ++k) {
        const auto& p = ellipse.points[k];
        const auto& q = ellipse.points[(k + 1) % ellipse.points.size()];
        drawable = apart_on_map(p.Xw, p.Yw, q.Xw, q.Yw);
      }
      // Pushed only now because push_back copies: the semi-axes had to be in the camera's
      // properties first. They stay there even when the ellipse is dropped.
      features.push_back(camera);
      if (drawable) features.push_back(ellipse);
    } else {
      features.push_back(camera);
    }
    for (std::size_t i = 0; i < table.points.size(); ++i) {
      const groundcam::ControlPoint& q = table.points[i];
      const std::string& name = table.names[i];
      // NaN marks a point for which the fit holds no residual, rather than a 0 that would read as
      // a perfect match.
      const double residual = i < fit.residuals.size() ? fit.residuals[i] : std::nan("");
      groundcam::MapFeature point;
      point.points.push_back({q.Xw, q.Yw});
      const auto [gx, gy] = fit.camera.ground_point(q.x, q.y);
      point.properties = {{"kind", std::string("control point")},
                          {"name", name},
                          {"residual_px", residual},
                          {"residual_ground", std::hypot(gx - q.Xw, gy - q.Yw)}};
      features.push_back(point);
      // The finite tests come first, so a pixel without a finite ground position never reaches the
      // conversion to degrees.
      if (std::isfinite(gx) && std::isfinite(gy) && apart_on_map(q.Xw, q.Yw, gx, gy)) {
        groundcam::MapFeature line;
        line.kind = groundcam::MapFeature::Kind::line_string;
        line.points = {{q.Xw, q.Yw}, {gx, gy}};
        line.properties = {{"kind", std::string("residual on the ground")},
                           {"name", name},
                           {"length", std::hypot(gx - q.Xw, gy - q.Yw)}};
        features.push_back(line);
      }
    }
    return groundcam::write_geojson(features, site_);
  }

  std::string calibration_text(const groundcam::Camera& camera, const std::string& comment,
                               const std::string& unit) const override {
    Calibration c = camera.calibration();
    site_.write_to(c);
    // Set after write_to, so this unit is the one that stands; an empty `unit` means the site's
    // own.
    c.unit = unit.empty() ? site_.unit() : unit;
    return c.to_text(comment);
  }

 private:
  groundcam::Site site_;
};

// Tries the CRS on a throwaway site. An invalid_argument gives the text to show; an empty result
// means the name is usable.
std::string crs_problem(const std::string& crs) {
  try {
    (void)groundcam::Site::local(0, 0).to_crs(crs, 0, 0);
  } catch (const std::invalid_argument& e) {
    return e.what();
  } catch (const std::domain_error&) {
    // Known, only not defined at (0, 0).
  }
  return {};
}

std::shared_ptr<const MapSite> local_site(double lat, double lon) {
  return std::make_shared<const SiteOnMap>(groundcam::Site::local(lat, lon));
}

// `table` and `site` are both input and output: the points' Xw and Yw are overwritten from
// `world`, and `site` is replaced by the one the fit used. Both change only after the fit has
// succeeded.
groundcam::FitResult fit(const groundcam::Intrinsics& in, PointsTable& table,
                         const std::optional<std::string>& crs, const groundcam::FitOptions& fo,
                         std::shared_ptr<const MapSite>& site) {
  std::optional<groundcam::Site> given;
  // Copies the site out, so replacing `site` below does not disturb it. The unchecked cast holds
  // only for sites made by this module.
  if (site) given = static_cast<const SiteOnMap&>(*site).site();
  const bool latlon = table.ground == PointsTable::Ground::latlon;
  if (!latlon && !crs) throw std::invalid_argument("E,N points need the CRS of --crs");
  std::optional<groundcam::GeoFitResult> g;
  if (latlon) {
    std::vector<groundcam::LatLonControlPoint> pts;
    for (std::size_t i = 0; i < table.points.size(); ++i)
      pts.push_back({table.points[i].x, table.points[i].y, table.world[i][0], table.world[i][1]});
    g.emplace(groundcam::fit_pose_wgs84(in, pts, fo, given));
  } else {
    std::vector<groundcam::GridControlPoint> pts;
    for (std::size_t i = 0; i < table.points.size(); ++i)
      pts.push_back({table.points[i].x, table.points[i].y, table.world[i][0], table.world[i][1]});
    g.emplace(groundcam::fit_pose_grid(in, pts, *crs, fo, given));
  }
  // The points in the site frame, for the report and the pictures.
  for (std::size_t i = 0; i < table.points.size(); ++i) {
    const auto& w = table.world[i];
    // Converted with the fit's own site, not `given`, which may be empty: points and fitted camera
    // must share one frame for ground residuals to mean anything.
    const auto p = latlon ? g->site.from_wgs84(w[0], w[1]) : g->site.from_crs(*crs, w[0], w[1]);
    table.points[i].Xw = p.first;
    table.points[i].Yw = p.second;
  }
  site = std::make_shared<const SiteOnMap>(g->site);
  // A member of a local is not moved on return by itself, hence the std::move; the site was copied
  // out just before.
  return std::move(g->fit);
}

constexpr MapPart kPart{crs_problem, local_site, fit};

}  // namespace
}  // namespace calibrate

// Unmangled and exported, so it can be found by name. The table is static: the caller does not
// free it, and must keep the module loaded while using it or any site it made.
extern "C" __attribute__((visibility("default"))) const calibrate::MapPart* groundcam_calibrate_map() {
  return &calibrate::kPart;
}
