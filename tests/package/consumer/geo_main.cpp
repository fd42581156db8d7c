// A user program of the installed geo library: a site point to latitude and
// longitude and back, and a zone read from GeoJSON. Linking groundcam::geo
// needs nothing beyond the package (PROJ stays inside its shared library).
#include <cmath>
#include <cstdio>
#include <string>

#include <groundcam/geojson.h>
#include <groundcam/site.h>

int main() {
  const groundcam::Site site = groundcam::Site::local(48.8584, 2.2945);
  // cct -I +proj=tmerc +lat_0=48.8584 +lon_0=2.2945 +k=1 +ellps=WGS84
  const groundcam::LatLon p = site.to_wgs84(100, 200);
  const auto [X, Y] = site.from_wgs84(p.lat, p.lon);
  const std::string text =
      R"({"type":"Polygon","coordinates":[[[2.2945,48.8584],[2.2946,48.8584],[2.2946,48.8585],[2.2945,48.8584]]]})";
  const auto zones = groundcam::read_geojson_zones(text, site, "inline");
  const bool ok = std::fabs(p.lat - 48.860198439706) < 1e-9 &&
                  std::fabs(p.lon - 2.295862836657) < 1e-9 && std::fabs(X - 100) < 1e-6 &&
                  std::fabs(Y - 200) < 1e-6 && zones.size() == 1 &&
                  zones[0].zone.vertices().size() == 3;
  std::printf("geo %s\n", ok ? "ok" : "wrong");
  return ok ? 0 : 1;
}
