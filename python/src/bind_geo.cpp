// The site frame on the map: Site with its conversions over numpy arrays,
// and GeoJSON zones and features as plain Python dicts. The conversions run
// in the geo library's own batches with the GIL released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <groundcam/geo_fit.h>
#include <groundcam/geojson.h>
#include <groundcam/site.h>
#include <groundcam/top_view.h>
#include <model/model.h>

#include <charconv>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "arrays.h"
#include "bind.h"
#include "python_errors.h"

namespace groundcam_python {
namespace {

using namespace pybind11::literals;
using groundcam::MapFeature;
using groundcam::Site;

// std::to_chars without a precision writes the fewest digits that read back to the same double,
// independent of the locale: 0.1 gives "0.1" and 9.0 gives "9". The longest such text is 24
// characters, as for -2.2250738585072014e-308, so the 32 bytes cannot run out and the error code
// needs no check.
std::string shortest(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  // to_chars writes no terminating zero, so the end of the text comes from r.ptr.
  return std::string(buf, r.ptr);
}

// Appended to the docstrings of the four conversions. The leading blank line makes it a paragraph
// of its own. Those docstrings are temporary std::strings, which works because pybind11 copies the
// text when the method is defined.
constexpr const char* kThreads =
    "\n\nthreads: how many threads share the work (0, the default: the hardware's "
    "threads); the results do not depend on it. The GIL is released while they work.";

// One of the four conversions over broadcast arrays: two arrays of the
// broadcast shape, or two floats for scalars; NaN where there is no answer.
template <class Convert>
py::tuple convert(const char* op, const char* a, const char* b, const py::object& first,
                  const py::object& second, long long threads, const Convert& run) {
  // a and b are the Python argument names and op the method name; they travel with the values so
  // that broadcast knows each input by the name its caller used.
  Broadcast in = broadcast(op, {{a, first}, {b, second}});
  const unsigned n = thread_count(threads);
  Doubles out_a = output<double>(in), out_b = output<double>(in);
  // The output pointers are taken here, once, so that the ranges below work on plain spans and
  // touch no Python object.
  const std::span<double> sa(out_a.mutable_data(), in.size), sb(out_b.mutable_data(), in.size);
  between_signals(in.size, n, [&](std::size_t from, std::size_t to) {
    // The inputs and outputs are cut at the same offsets, so element i of the results belongs to
    // element i of the broadcast inputs. A range from 100 to 150 reads and writes elements 100 to
    // 149 of all four spans. The thread count goes along with each range, for the Site conversion
    // to use.
    run(in.span(0).subspan(from, to - from), in.span(1).subspan(from, to - from),
        sa.subspan(from, to - from), sb.subspan(from, to - from), n);
  });
  return py::make_tuple(result(in, out_a), result(in, out_b));
}

// The local form is told by its latitude and longitude, the grid form by its CRS, origin and unit.
// Numbers go through shortest, so the text holds them exactly, for example <groundcam.Site local
// lat=47.5 lon=8.25>.
std::string site_repr(const Site& s) {
  if (s.is_local()) {
    return "<groundcam.Site local lat=" + shortest(s.origin().lat) +
           " lon=" + shortest(s.origin().lon) + ">";
  }
  const auto [e0, n0] = s.crs_origin();
  return "<groundcam.Site crs='" + s.crs() + "' E0=" + shortest(e0) + " N0=" + shortest(n0) +
         " unit=" + s.unit() + ">";
}

// GeoJSON text of a dict (or the text itself).
std::string geojson_text(const py::handle& geojson) {
  // Text is passed on without being parsed here: a str arrives as UTF-8, bytes arrive unchanged.
  // Malformed JSON therefore only shows up in groundcam::read_geojson_zones.
  if (py::isinstance<py::str>(geojson)) return geojson.cast<std::string>();
  if (py::isinstance<py::bytes>(geojson)) return geojson.cast<std::string>();
  // A list or another JSON value is refused as well, since only an object can be a
  // FeatureCollection. The message names read_geojson_zones because that binding is the only
  // caller.
  if (!py::isinstance<py::dict>(geojson)) {
    throw py::type_error("read_geojson_zones: geojson must be a dict (as json.load gives) or "
                         "GeoJSON text, got " +
                         py::str(py::type::of(geojson).attr("__name__")).cast<std::string>());
  }
  // allow_nan=False makes json.dumps raise ValueError for NaN and infinity. By default it would
  // write the words NaN and Infinity, which are not JSON. A value json cannot encode, such as a
  // numpy array, raises json's own TypeError.
  return py::module_::import("json").attr("dumps")(geojson, "allow_nan"_a = false).cast<std::string>();
}

// Turns one Python property into the variant that groundcam writes. The tests run from the
// narrowest type to the widest, and feature and key serve only the error message.
groundcam::PropertyValue property_value(const std::string& feature, const std::string& key,
                                        const py::handle& v) {
  if (v.is_none()) return nullptr;
  // This test has to come before the one for int: Python's bool is a subclass of int, so True
  // would otherwise be written as the number 1.
  if (py::isinstance<py::bool_>(v)) return v.cast<bool>();
  if (py::isinstance<py::str>(v)) return v.cast<std::string>();
  // numpy scalars such as int64 and float32 are not subclasses of Python's int or float, so they
  // need the check against numpy.number.
  if (py::isinstance<py::int_>(v) || py::isinstance<py::float_>(v) ||
      py::isinstance(v, py::module_::import("numpy").attr("number"))) {
    // Integers become doubles too, so they keep their exact value up to 2^53; 9007199254740993
    // would become 9007199254740992.
    return v.cast<double>();
  }
  throw py::type_error(feature + ": property '" + key + "' is " +
                       py::str(py::type::of(v).attr("__name__")).cast<std::string>() +
                       "; properties are str, numbers, bool or None");
}

// Checks one feature dict and copies it into a MapFeature that holds no Python objects, so that
// the writing can run without the GIL. n is the feature's position counted from 1 and appears in
// each message.
MapFeature map_feature(const py::handle& f, std::size_t n) {
  const std::string who = "write_geojson: feature " + std::to_string(n);
  if (!py::isinstance<py::dict>(f)) {
    throw py::type_error(who + " must be a dict with \"type\" and \"coordinates\"");
  }
  // The cast only adds a reference and checks nothing itself; it relies on the isinstance test
  // above.
  const py::dict d = py::reinterpret_borrow<py::dict>(f);
  if (!d.contains("type") || !d.contains("coordinates")) {
    throw py::value_error(who + " must have \"type\" and \"coordinates\"");
  }
  // str() is applied to whatever is there, so a type of 5 ends in the ValueError below as type '5'
  // and not in a cast error.
  const std::string type = py::str(d["type"]).cast<std::string>();
  MapFeature out;
  if (type == "Point") {
    out.kind = MapFeature::Kind::point;
  } else if (type == "LineString") {
    out.kind = MapFeature::Kind::line_string;
  } else if (type == "Polygon") {
    out.kind = MapFeature::Kind::polygon;
  } else {
    throw py::value_error(who + ": type '" + type + "' is not Point, LineString or Polygon");
  }
  // asarray takes lists, tuples and arrays of other number types alike. What cannot become
  // float64, such as rows of unequal length, raises numpy's own error here.
  py::array a = py::module_::import("numpy").attr("asarray")(d["coordinates"], "dtype"_a = "float64");
  // A point may be given flat: (3, 4) has shape (2,) and becomes one row of shape (1, 2), so that
  // the loop below serves all kinds. Three numbers become (1, 3) and fail the next check, which
  // then reports that shape.
  if (out.kind == MapFeature::Kind::point && a.ndim() == 1) {
    a = a.attr("reshape")(1, -1);
  }
  // Only the two columns are checked here. The number of rows is not, so a Point with several rows
  // or a Polygon with two goes on to groundcam::write_geojson as it is.
  if (a.ndim() != 2 || a.shape(1) != 2) {
    throw py::value_error(who + ": coordinates must be " +
                          (out.kind == MapFeature::Kind::point ? "(Xw, Yw)"
                                                               : "an (N, 2) array of Xw, Yw") +
                          " in the site frame, got shape " +
                          py::str(a.attr("shape")).cast<std::string>());
  }
  // A slice or a transposed array may have strides; this gives a C-ordered array of doubles,
  // copied only where needed.
  const auto v = a.cast<py::array_t<double, py::array::c_style | py::array::forcecast>>();
  for (py::ssize_t i = 0; i < v.shape(0); ++i) out.points.push_back({v.at(i, 0), v.at(i, 1)});
  // None counts the same as leaving the properties out.
  if (d.contains("properties") && !d["properties"].is_none()) {
    if (!py::isinstance<py::dict>(d["properties"])) {
      throw py::type_error(who + ": properties must be a dict");
    }
    for (const auto& [key, value] : py::reinterpret_borrow<py::dict>(d["properties"])) {
      // Keys are turned into text with str(), so the key 1 becomes "1". The pairs are appended in
      // the dict's own order and not merged, so 1 and "1" in the same dict give two entries.
      const std::string k = py::str(key).cast<std::string>();
      out.properties.emplace_back(k, property_value(who, k, value));
    }
  }
  return out;
}


// The rows of an (N, 4) array-like of x, y and two ground numbers.
std::vector<std::array<double, 4>> four_columns(const py::handle& points, const char* wanted) {
  py::array a;
  try {
    // No dtype is asked for, so that the check below sees what the caller really passed.
    a = py::module_::import("numpy").attr("asarray")(points);
  } catch (const py::error_already_set&) {
    // Any failure of asarray is reported as the expected shape, in the words of the calling
    // function, in place of numpy's own message.
    throw py::value_error(wanted);
  }
  // f, i and u are numpy's kinds for floating, signed and unsigned numbers. Text, bool, complex
  // and object arrays stop here with a TypeError, before any conversion to double could be tried
  // on them.
  const char kind = a.dtype().kind();
  if (kind != 'f' && kind != 'i' && kind != 'u') {
    throw py::type_error(std::string(wanted) + " (numbers), got dtype " +
                         py::str(a.dtype()).cast<std::string>());
  }
  // An empty list becomes an array of shape (0,), which has no second dimension to check. It
  // counts as no rows, just as a (0, 4) array does further down; whether that is enough points is
  // left to the fit.
  if (a.ndim() == 1 && a.shape(0) == 0) return {};
  if (a.ndim() != 2 || a.shape(1) != 4) {
    throw py::value_error(std::string(wanted) + ", got shape " +
                          py::str(a.attr("shape")).cast<std::string>());
  }
  const Doubles d(a);
  std::vector<std::array<double, 4>> rows(static_cast<std::size_t>(a.shape(0)));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Rows lie one after the other in d, so row 2, column 3 is element 4 * 2 + 3 = 11.
    for (std::size_t k = 0; k < 4; ++k) rows[i][k] = d.data()[4 * i + k];
  }
  return rows;
}

// Gathers the arguments that both fits share. Nothing is checked here, and an empty optional stays
// empty, which leaves the choice to the fit. Several neighbours have the same type, height and
// robust for example, so swapping them in a call would still compile; both callers must keep this
// order.
groundcam::FitOptions fit_options(std::optional<bool> fit_position, bool fit_focal,
                                  std::optional<bool> fit_roll, std::optional<double> height,
                                  std::optional<double> robust,
                                  std::optional<std::array<double, 2>> position,
                                  std::optional<double> roll, double pixel_sigma) {
  groundcam::FitOptions o;
  o.fit_position = fit_position;
  o.fit_focal = fit_focal;
  o.fit_roll = fit_roll;
  o.height = height;
  o.robust = robust;
  o.position = position;
  o.roll = roll;
  o.pixel_sigma = pixel_sigma;
  return o;
}

// The end of both fit docstrings. The raw string begins with a line break because the text put in
// front of it ends without one.
constexpr const char* kGeoFitOptions = R"(
fit_position, fit_focal, fit_roll, height, robust, position, roll and
pixel_sigma as fit_pose takes them (position and height in the site frame).
site: the Site to fit in (default: chosen from the points). Returns a
GeoFitResult: fit (a FitResult in site's frame), site, camera (latitude,
longitude of the point below the camera) and camera_crs. Raises ValueError
naming the point for a position out of range or not finite, and as fit_pose
does. The GIL is released during the fit.)";

}  // namespace

// Site and GeoFitResult are registered ahead of the functions that take or return them, so that
// pybind11 can show their Python names in the signatures it generates.
void bind_geo(py::module_& m) {
  // No constructor is bound, so Python code gets a Site from local, grid or from_file, or from a
  // fit's result. Equality compares the C++ values while the hash is that of to_text(), so equal
  // sites must keep giving equal text, or they would be lost as dict keys. Defining equality alone
  // would make the class unhashable.
  py::class_<Site>(m, "Site", R"(Where a camera's site frame lies on the Earth; immutable.

Two forms:
  Site.local(lat, lon): a transverse Mercator projection of the WGS84
      ellipsoid centred there, scale 1: metres, +Xw east, +Yw north (the
      calibration file's site_origin = LAT, LON).
  Site.grid(crs, E0, N0): a projected CRS PROJ understands ("EPSG:32632",
      a PROJ string, WKT), Xw = E - E0, Yw = N - N0 in its unit (the
      calibration file's site_crs and site_crs_origin).

Conversions run between the site frame, WGS84 latitude/longitude (degrees)
and any CRS, over numpy arrays of any shapes that broadcast together
(floats for scalars), NaN where a point has no answer. A CRS's coordinates
are east first (easting, northing; longitude, latitude), whatever order
its definition lists its axes in.)")
      .def_static("local", &Site::local, "lat"_a, "lon"_a,
                  "The local site centred on (lat, lon), WGS84 degrees. Raises ValueError "
                  "for a latitude not in (-90, 90) or a longitude not in [-180, 180].")
      .def_static("grid", &Site::grid, "crs"_a, "E0"_a, "N0"_a,
                  "The site in projected CRS `crs` with its origin at (E0, N0). Raises "
                  "ValueError naming the value when PROJ does not understand crs, it is not "
                  "projected (a geographic CRS in degrees), its axes do not point east and "
                  "north, or (E0, N0) is not finite or has no latitude/longitude.")
      .def_static(
          "from_file",
          [](const py::object& path) -> std::optional<Site> {
            // os.fsencode takes str, bytes and path objects and gives the bytes of the name in the
            // file system's encoding; other types raise TypeError.
            const std::string p =
                py::module_::import("os").attr("fsencode")(path).cast<std::string>();
            // A std::string can hold a zero byte but a C file name ends at it, so "a\0b" would
            // open the file "a".
            if (p.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
            // Only the reading of the file runs inside reading_calibration, which is given the
            // path as well. Making the Site from the keys happens outside it.
            const Calibration c = reading_calibration(p, [&] { return Calibration::from_file(p); });
            // An empty optional becomes None in Python.
            return Site::of_calibration(c);
          },
          "path"_a,
          R"doc(The Site of a calibration file's site keys, None when it has none.

The keys: site_origin = LAT, LON, or site_crs = CRS with site_crs_origin =
E0, N0. Raises OSError when the file cannot be read, ValueError when it is
malformed or its keys make no site, naming the file or the key.)doc")
      .def_property_readonly("is_local", &Site::is_local, "True for the local form.")
      .def_property_readonly(
          "origin", [](const Site& s) { return py::make_tuple(s.origin().lat, s.origin().lon); },
          "(lat, lon) of the site origin, degrees.")
      .def_property_readonly("crs", &Site::crs,
                             "The site CRS's definition (the local form's PROJ string).")
      .def_property_readonly("crs_origin", &Site::crs_origin,
                             "(E0, N0) of the grid form; (0, 0) for the local form.")
      .def_property_readonly("unit", &Site::unit, "The site frame's unit: 'metre', or the grid's.")
      .def(
          "wkt", [](const Site& s, bool esri) { return s.wkt(esri ? Site::Wkt::esri : Site::Wkt::wkt2); },
          py::kw_only(), "esri"_a = false,
          "The site CRS as one-line WKT: WKT2:2019, or ESRI's WKT1 for a .prj file.")
      .def("to_text", &Site::to_text, "The calibration file lines of the site.")
      .def(
          "to_wgs84",
          [](const Site& s, const py::object& Xw, const py::object& Yw, long long threads) {
            return convert("to_wgs84", "Xw", "Yw", Xw, Yw, threads,
                           [&](auto a, auto b, auto oa, auto ob, unsigned n) {
                             // Latitude comes first on the WGS84 side, here as the first output
                             // and in from_wgs84 as the first input. The CRS conversions put east
                             // first instead.
                             s.to_wgs84(a, b, oa, ob, n);
                           });
          },
          "Xw"_a, "Yw"_a, py::kw_only(), "threads"_a = 0,
          (std::string("(lat, lon), WGS84 degrees, of site points (Xw, Yw).") + kThreads).c_str())
      .def(
          "from_wgs84",
          [](const Site& s, const py::object& lat, const py::object& lon, long long threads) {
            return convert("from_wgs84", "lat", "lon", lat, lon, threads,
                           [&](auto a, auto b, auto oa, auto ob, unsigned n) {
                             s.from_wgs84(a, b, oa, ob, n);
                           });
          },
          "lat"_a, "lon"_a, py::kw_only(), "threads"_a = 0,
          (std::string("Site points (Xw, Yw) of WGS84 (lat, lon), degrees; NaN for a latitude "
                       "outside [-90, 90] or a longitude outside [-180, 180].") +
           kThreads)
              .c_str())
      .def(
          "to_crs",
          [](const Site& s, const std::string& crs, const py::object& Xw, const py::object& Yw,
             long long threads) {
            return convert("to_crs", "Xw", "Yw", Xw, Yw, threads,
                           [&](auto a, auto b, auto oa, auto ob, unsigned n) {
                             // crs is captured by reference and handed over with each range; it is
                             // the caller's argument and outlives the call to convert.
                             s.to_crs(crs, a, b, oa, ob, n);
                           });
          },
          "crs"_a, "Xw"_a, "Yw"_a, py::kw_only(), "threads"_a = 0,
          (std::string("(E, N) in `crs` (any CRS, east first) of site points (Xw, Yw). Raises "
                       "ValueError when PROJ does not understand crs.") +
           kThreads)
              .c_str())
      .def(
          "from_crs",
          [](const Site& s, const std::string& crs, const py::object& E, const py::object& N,
             long long threads) {
            return convert("from_crs", "E", "N", E, N, threads,
                           [&](auto a, auto b, auto oa, auto ob, unsigned n) {
                             s.from_crs(crs, a, b, oa, ob, n);
                           });
          },
          "crs"_a, "E"_a, "N"_a, py::kw_only(), "threads"_a = 0,
          (std::string("Site points (Xw, Yw) of (E, N) in `crs` (east first). Raises "
                       "ValueError when PROJ does not understand crs.") +
           kThreads)
              .c_str())
      .def(
          "geotransform",
          [](const Site& s, const std::array<double, 4>& extent, double resolution) {
            // The order is xmin, xmax, ymin, ymax, and a sequence of any other length is refused
            // by the argument conversion. With E0 = 500000, N0 = 5200000, extent (-50, 50, 0, 80)
            // and resolution 0.5 the result is (499950, 0.5, 0, 5200080, 0, -0.5).
            const auto g = s.geotransform({extent[0], extent[1], extent[2], extent[3]}, resolution);
            // Built by hand to give a tuple; pybind11 would turn a std::array into a list.
            return py::make_tuple(g[0], g[1], g[2], g[3], g[4], g[5]);
          },
          "extent"_a, "resolution"_a,
          "The GDAL geotransform, in the site CRS (wkt()), of the top view of extent "
          "(xmin, xmax, ymin, ymax) at resolution (Camera.top_view_maps): north up, "
          "(xmin + E0, resolution, 0, ymax + N0, 0, -resolution).")
      .def("__repr__", &site_repr)
      .def("__eq__", [](const Site& a, const Site& b) { return a == b; }, py::is_operator())
      .def("__hash__", [](const Site& s) { return py::hash(py::str(s.to_text())); });

  m.def(
      "read_geojson_zones",
      [](const py::handle& geojson, const Site& site, const std::string& source) {
        // This may call Python's json module, so it has to be done before the GIL is released.
        const std::string text = geojson_text(geojson);
        std::vector<groundcam::MapZone> zones;
        {
          // The braces limit the release to the parsing, which works on C++ values alone. The
          // destructor takes the GIL back on an exception too, before pybind11 turns that into a
          // Python error.
          const py::gil_scoped_release nogil;
          zones = groundcam::read_geojson_zones(text, site, source);
        }
        py::list out;
        for (const groundcam::MapZone& z : zones) {
          const auto& v = z.zone.vertices();
          // Each zone gets an array of its own, filled by copying, so the result does not depend
          // on zones, which ends with this call.
          py::array_t<double> a({static_cast<py::ssize_t>(v.size()), py::ssize_t{2}});
          // The number of dimensions is checked once here and the single accesses are not, so the
          // indices must stay within the shape given above.
          auto w = a.mutable_unchecked<2>();
          for (std::size_t i = 0; i < v.size(); ++i) {
            w(static_cast<py::ssize_t>(i), 0) = v[i].Xw;
            w(static_cast<py::ssize_t>(i), 1) = v[i].Yw;
          }
          out.append(py::dict("name"_a = z.zone.name(), "colour"_a = z.colour, "vertices"_a = a));
        }
        return out;
      },
      "geojson"_a, "site"_a, "source"_a = "GeoJSON",
      R"doc(The zones of a GeoJSON FeatureCollection (a dict as json.load gives, or its text), in the site frame.

A list of dicts {"name": str, "colour": str ("colour" or "stroke"
property, "" without), "vertices": (N, 2) float64 array of Xw, Yw}, one
per Polygon, one per part of a MultiPolygon ("NAME (1)", ...). Raises
ValueError, one line naming `source`, the feature and the fault, for text
that is not JSON, geometries other than Polygon/MultiPolygon, holes,
unclosed rings, positions out of range, polygons that cross themselves, or
more than 200000 positions.)doc")
      .def(
          "write_geojson",
          [](const py::iterable& features, const Site& site) {
            std::vector<MapFeature> fs;
            std::size_t n = 0;
            // All features are converted before anything is written, so a bad one raises with no
            // partial result. The increment comes before the call, which makes the first feature
            // number 1. A generator works as well, as the features are gone through once.
            for (const py::handle f : features) fs.push_back(map_feature(f, ++n));
            std::string text;
            {
              const py::gil_scoped_release nogil;
              text = groundcam::write_geojson(fs, site);
            }
            // The text is parsed back so that the dict holds exactly the numbers that groundcam
            // wrote, with their rounding.
            return py::module_::import("json").attr("loads")(text);
          },
          "features"_a, "site"_a,
          R"doc(A GeoJSON FeatureCollection (a dict, for json.dump) of features in the site frame.

features: dicts {"type": "Point" | "LineString" | "Polygon", "coordinates":
(Xw, Yw) for a point, an (N, 2) array-like otherwise (a polygon's outer ring,
not repeated at the end), "properties": dict of str, numbers, bool or None
(optional)}. Coordinates become [longitude, latitude], rounded to 1e-9
degrees; polygon rings counterclockwise and closed. Raises ValueError naming
the feature for the wrong number of points or a point without a
latitude/longitude, TypeError for other property values.)doc");


  // fit and site are handed out as references into this object, and pybind11 keeps the result
  // alive for as long as Python holds one of them. camera is built as a new tuple at each access.
  py::class_<groundcam::GeoFitResult>(m, "GeoFitResult",
                                      "The result of fit_pose_wgs84 and fit_pose_grid; immutable.")
      .def_readonly("fit", &groundcam::GeoFitResult::fit, "The FitResult, in the frame of site.")
      .def_readonly("site", &groundcam::GeoFitResult::site, "The site the points were fitted in.")
      .def_property_readonly(
          "camera",
          [](const groundcam::GeoFitResult& r) { return std::pair{r.camera.lat, r.camera.lon}; },
          "(lat, lon) of the point below the camera, WGS84 degrees.")
      .def_readonly("camera_crs", &groundcam::GeoFitResult::camera_crs,
                    "(E, N) of that point in the points' CRS (grid points) or the site's.")
      .def("__repr__", [](const groundcam::GeoFitResult& r) {
        return "<groundcam.GeoFitResult camera lat=" + shortest(r.camera.lat) +
               " lon=" + shortest(r.camera.lon) + ">";
      });

  m.def(
      "fit_pose_wgs84",
      [](const groundcam::Intrinsics& intrinsics, const py::handle& points,
         std::optional<bool> fit_position, bool fit_focal, std::optional<bool> fit_roll,
         std::optional<double> height, std::optional<double> robust,
         std::optional<std::array<double, 2>> position, std::optional<double> roll,
         double pixel_sigma, const std::optional<Site>& site) {
        std::vector<groundcam::LatLonControlPoint> pts;
        for (const auto& r : four_columns(
                 points, "fit_pose_wgs84: points must be an (N, 4) array of rows x, y, lat, lon")) {
          // The columns go over by position, so their order x, y, lat, lon must match the fields
          // of LatLonControlPoint; swapped columns would still compile.
          pts.push_back({r[0], r[1], r[2], r[3]});
        }
        const groundcam::FitOptions o = fit_options(fit_position, fit_focal, fit_roll, height,
                                                    robust, position, roll, pixel_sigma);
        // The result is made inside the block without the GIL but needed after it. The optional
        // gives it a place without requiring a default constructor.
        std::optional<groundcam::GeoFitResult> r;
        {
          const py::gil_scoped_release nogil;
          r.emplace(groundcam::fit_pose_wgs84(intrinsics, pts, o, site));
        }
        // *r is not a plain local variable, so without std::move the result would be copied.
        return std::move(*r);
      },
      "intrinsics"_a, "points"_a, "fit_position"_a = py::none(), "fit_focal"_a = false,
      "fit_roll"_a = py::none(), "height"_a = py::none(), "robust"_a = py::none(), py::kw_only(),
      "position"_a = py::none(), "roll"_a = py::none(), "pixel_sigma"_a = 1.0,
      "site"_a = py::none(),
      (std::string("Fits the camera to control points in latitude/longitude.\n\n"
                   "points: an (N, 4) array-like of x, y (y up from the bottom), lat, lon\n"
                   "(WGS84 degrees). The site by default: a local one at their centroid.") +
       kGeoFitOptions)
          .c_str());

  m.def(
      "fit_pose_grid",
      [](const groundcam::Intrinsics& intrinsics, const py::handle& points, const std::string& crs,
         std::optional<bool> fit_position, bool fit_focal, std::optional<bool> fit_roll,
         std::optional<double> height, std::optional<double> robust,
         std::optional<std::array<double, 2>> position, std::optional<double> roll,
         double pixel_sigma, const std::optional<Site>& site) {
        std::vector<groundcam::GridControlPoint> pts;
        for (const auto& r : four_columns(
                 points, "fit_pose_grid: points must be an (N, 4) array of rows x, y, E, N")) {
          // East comes before north here, unlike the latitude-first rows of fit_pose_wgs84.
          pts.push_back({r[0], r[1], r[2], r[3]});
        }
        const groundcam::FitOptions o = fit_options(fit_position, fit_focal, fit_roll, height,
                                                    robust, position, roll, pixel_sigma);
        std::optional<groundcam::GeoFitResult> r;
        {
          const py::gil_scoped_release nogil;
          // The points and the options are plain C++ values by now, so the fit needs no Python
          // object. crs says what the points are in, while site, when given, is the frame to fit
          // in; the two are passed on separately.
          r.emplace(groundcam::fit_pose_grid(intrinsics, pts, crs, o, site));
        }
        return std::move(*r);
      },
      "intrinsics"_a, "points"_a, "crs"_a, "fit_position"_a = py::none(), "fit_focal"_a = false,
      "fit_roll"_a = py::none(), "height"_a = py::none(), "robust"_a = py::none(), py::kw_only(),
      "position"_a = py::none(), "roll"_a = py::none(), "pixel_sigma"_a = 1.0,
      "site"_a = py::none(),
      (std::string("Fits the camera to control points at (E, N) in the projected CRS crs.\n\n"
                   "points: an (N, 4) array-like of x, y (y up from the bottom), E, N. The\n"
                   "site by default: the CRS shifted to the points' centroid.") +
       kGeoFitOptions)
          .c_str());
}

}  // namespace groundcam_python
