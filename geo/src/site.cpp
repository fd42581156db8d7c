// The site frame on the Earth: PROJ transformations from the site CRS to
// WGS84 and any other CRS, each used by one thread at a time.
#include "groundcam/site.h"

#include <proj.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "blocks.h"
#include "error_text.h"
#include "groundcam/top_view.h"

namespace groundcam {
namespace detail {

namespace {

constexpr const char* kWgs84 = "EPSG:4326";

// PROJ's messages go to the context's log, not to standard error: the last
// one is kept for the exception that reports the failure.
void keep_message(void* app_data, int, const char* message) {
  *static_cast<std::string*>(app_data) = message;
}

}  // namespace

// One PROJ context and what was made in it. A context and its objects may
// be used by one thread at a time only.
struct Context {
  PJ_CONTEXT* ctx = nullptr;
  std::string message;  // PROJ's last log message

  Context() {
    ctx = proj_context_create();
    if (ctx == nullptr) throw std::bad_alloc();
    proj_log_func(ctx, &message, keep_message);
    proj_log_level(ctx, PJ_LOG_ERROR);
    proj_context_set_enable_network(ctx, 0);
  }
  ~Context() { proj_context_destroy(ctx); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // PROJ's reason for the last failure.
  std::string reason() {
    std::string why = message;
    if (why.empty()) {
      const int err = proj_context_errno(ctx);
      const char* text = err != 0 ? proj_context_errno_string(ctx, err) : nullptr;
      why = text != nullptr ? text : "no reason given";
    }
    message.clear();
    return why;
  }
};

// A PJ object owned.
struct Object {
  PJ* pj = nullptr;
  explicit Object(PJ* p = nullptr) : pj(p) {}
  ~Object() { proj_destroy(pj); }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  Object(Object&& o) noexcept : pj(std::exchange(o.pj, nullptr)) {}
  Object& operator=(Object&& o) noexcept {
    std::swap(pj, o.pj);
    return *this;
  }
};

namespace {

// A CRS definition as PROJ takes it: a PROJ string gets "+type=crs", which
// makes it a CRS rather than an operation.
std::string crs_definition(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  const auto last = text.find_last_not_of(" \t\r\n");
  std::string def = first == std::string_view::npos
                        ? std::string()
                        : std::string(text.substr(first, last - first + 1));
  if (!def.empty() && def[0] == '+' && def.find("+type=crs") == std::string::npos) {
    def += " +type=crs";
  }
  return def;
}

// The text of a CRS definition in a message: one line, at most about 80
// characters.
std::string quoted(std::string_view text) {
  std::string q;
  for (const char c : text) {
    if (q.size() >= 80) {
      q += "...";
      break;
    }
    q += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
  }
  return "'" + q + "'";
}

// The CRS `def` in `c`, or std::invalid_argument naming it (as `what`).
Object make_crs(Context& c, const std::string& def, const std::string& what) {
  if (def.empty()) throw std::invalid_argument(what + " is empty: give a CRS such as EPSG:32632");
  Object crs(proj_create(c.ctx, def.c_str()));
  if (crs.pj == nullptr) {
    throw std::invalid_argument(what + " " + quoted(def) +
                                " is not a coordinate reference system PROJ understands (" +
                                c.reason() + ")");
  }
  if (proj_is_crs(crs.pj) == 0) {
    throw std::invalid_argument(what + " " + quoted(def) +
                                " is a coordinate operation, not a coordinate reference system");
  }
  return crs;
}

// The horizontal projected CRS inside `crs` (itself, the base of a bound
// CRS, the first part of a compound one), or none.
Object projected_part(Context& c, const Object& crs) {
  switch (proj_get_type(crs.pj)) {
    case PJ_TYPE_PROJECTED_CRS:
      return Object(proj_clone(c.ctx, crs.pj));
    case PJ_TYPE_BOUND_CRS: {
      Object base(proj_get_source_crs(c.ctx, crs.pj));
      return base.pj != nullptr ? projected_part(c, base) : Object();
    }
    case PJ_TYPE_COMPOUND_CRS: {
      Object horizontal(proj_crs_get_sub_crs(c.ctx, crs.pj, 0));
      return horizontal.pj != nullptr ? projected_part(c, horizontal) : Object();
    }
    default:
      return Object();
  }
}

// Checks that `crs` can hold a site frame: projected, axes east and north.
// Gives the name of its unit.
std::string check_site_crs(Context& c, const Object& crs, const std::string& def) {
  const std::string who = "site_crs " + quoted(def);
  const Object projected = projected_part(c, crs);
  if (projected.pj == nullptr) {
    const PJ_TYPE type = proj_get_type(crs.pj);
    if (type == PJ_TYPE_GEOGRAPHIC_2D_CRS || type == PJ_TYPE_GEOGRAPHIC_3D_CRS ||
        type == PJ_TYPE_GEOGRAPHIC_CRS) {
      throw std::invalid_argument(
          who + " is a geographic CRS (degrees): a site needs a projected CRS in metres or "
                "feet, such as a UTM zone (EPSG:326NN) or a national grid; for a site "
                "given by latitude and longitude use site_origin = LAT, LON");
    }
    throw std::invalid_argument(who +
                                " is not a projected CRS: a site needs one in metres or feet, "
                                "such as a UTM zone (EPSG:326NN) or a national grid");
  }
  Object cs(proj_crs_get_coordinate_system(c.ctx, projected.pj));
  const int axes = cs.pj != nullptr ? proj_cs_get_axis_count(c.ctx, cs.pj) : 0;
  bool east = false, north = false;
  std::string unit;
  for (int i = 0; i < axes; ++i) {
    const char* direction = nullptr;
    const char* unit_name = nullptr;
    if (proj_cs_get_axis_info(c.ctx, cs.pj, i, nullptr, nullptr, &direction, nullptr,
                              &unit_name, nullptr, nullptr) == 0) {
      continue;
    }
    const std::string d = direction != nullptr ? direction : "";
    east = east || d == "east";
    north = north || d == "north";
    if (unit.empty() && unit_name != nullptr) unit = unit_name;
  }
  if (!east || !north) {
    throw std::invalid_argument(who +
                                " does not have axes pointing east and north (a westing or "
                                "southing grid): a site frame needs +X east and +Y north");
  }
  return unit.empty() ? "metre" : unit;
}

}  // namespace

// A transformation from the site CRS to one target CRS, normalised to east
// first on both sides, with its own context.
struct Transform {
  Context context;
  Object op;
};

// What a Site and its copies share: the site CRS's definition and the idle
// transformations, by target.
struct SitePool {
  explicit SitePool(std::string site_crs) : site(std::move(site_crs)) {}

  const std::string site;

  // A transformation to `target` (a definition as crs_definition gives),
  // one of the idle ones or a new one.
  std::unique_ptr<Transform> take(const std::string& target) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      const auto it = idle_.find(target);
      if (it != idle_.end() && !it->second.empty()) {
        std::unique_ptr<Transform> t = std::move(it->second.back());
        it->second.pop_back();
        return t;
      }
    }
    return make(target);
  }

  void give_back(const std::string& target, std::unique_ptr<Transform> t) {
    const std::lock_guard<std::mutex> lock(mutex_);
    auto it = idle_.find(target);
    if (it == idle_.end()) {
      // A handful of targets is what a program converts to; beyond that the
      // idle transformations of another target go.
      if (idle_.size() >= kTargets) idle_.erase(idle_.begin());
      it = idle_.emplace(target, std::vector<std::unique_ptr<Transform>>()).first;
    }
    if (it->second.size() < kPerTarget) it->second.push_back(std::move(t));
  }

 private:
  static constexpr std::size_t kTargets = 8;
  static constexpr std::size_t kPerTarget = 64;

  std::unique_ptr<Transform> make(const std::string& target) const {
    auto t = std::make_unique<Transform>();
    Context& c = t->context;
    const Object source = make_crs(c, site, "site_crs");
    const Object to = make_crs(c, target, "CRS");
    Object op(proj_create_crs_to_crs_from_pj(c.ctx, source.pj, to.pj, nullptr, nullptr));
    if (op.pj == nullptr) {
      throw std::invalid_argument("no transformation from the site CRS to CRS " +
                                  quoted(target) + " (" + c.reason() + ")");
    }
    t->op = Object(proj_normalize_for_visualization(c.ctx, op.pj));
    if (t->op.pj == nullptr) {
      throw std::invalid_argument("no transformation from the site CRS to CRS " +
                                  quoted(target) + " (" + c.reason() + ")");
    }
    return t;
  }

  std::mutex mutex_;
  std::map<std::string, std::vector<std::unique_ptr<Transform>>> idle_;
};

namespace {

// A transformation borrowed from the pool for the life of the lease.
class Lease {
 public:
  Lease(SitePool& pool, std::string target)
      : pool_(pool), target_(std::move(target)), t_(pool_.take(target_)) {}
  ~Lease() { pool_.give_back(target_, std::move(t_)); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  Transform& operator*() const { return *t_; }
  Transform* operator->() const { return t_.get(); }

 private:
  SitePool& pool_;
  std::string target_;
  std::unique_ptr<Transform> t_;
};

}  // namespace
}  // namespace detail

namespace {

using detail::Lease;
using groundcam_internal::num;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A batch's element per thread: each thread's first batch makes its own
// transformation (some milliseconds), which a block this size repays.
constexpr std::size_t kPerThread = 65536;

std::string local_definition(double lat, double lon) {
  return "+proj=tmerc +lat_0=" + num(lat) + " +lon_0=" + num(lon) +
         " +k=1 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs +type=crs";
}

void same_lengths(std::size_t a, std::size_t b, std::size_t c, std::size_t d, const char* op) {
  if (a != b || a != c || a != d) {
    throw std::invalid_argument(std::string("Site::") + op + ": the inputs and outputs have " +
                                std::to_string(a) + ", " + std::to_string(b) + ", " +
                                std::to_string(c) + " and " + std::to_string(d) +
                                " elements; they must all have the same length");
  }
}

// Why a latitude/longitude has no site point, or nullptr.
const char* wgs84_fault(double lat, double lon) {
  if (!std::isfinite(lat) || !std::isfinite(lon)) return "it is not finite";
  if (lat < -90 || lat > 90) return "the latitude is outside [-90, 90] degrees";
  if (lon < -180 || lon > 180) return "the longitude is outside [-180, 180] degrees";
  return nullptr;
}

}  // namespace

// ---- Construction ----------------------------------------------------------

namespace {

// Runs `op` on (a, b) in the direction given; throws std::domain_error
// naming `what` with PROJ's reason where there is no answer.
std::pair<double, double> run_one(detail::Transform& t, PJ_DIRECTION direction, double a,
                                  double b, const std::string& what) {
  proj_errno_reset(t.op.pj);
  PJ_COORD in = proj_coord(a, b, 0, 0);
  const PJ_COORD out = proj_trans(t.op.pj, direction, in);
  const int err = proj_errno(t.op.pj);
  if (err != 0 || !std::isfinite(out.xy.x) || !std::isfinite(out.xy.y)) {
    const char* reason = err != 0 ? proj_context_errno_string(t.context.ctx, err) : nullptr;
    proj_errno_reset(t.op.pj);
    t.context.message.clear();
    throw std::domain_error(what + " (" +
                            (reason != nullptr ? reason : "outside the projection's domain") +
                            ")");
  }
  return {out.xy.x, out.xy.y};
}

std::string pair_text(double a, double b) {
  std::string text(1, '(');
  text += num(a);
  text += ", ";
  text += num(b);
  text += ')';
  return text;
}

}  // namespace


Site Site::local(double lat, double lon) {
  if (!std::isfinite(lat) || !(lat > -90 && lat < 90)) {
    throw std::invalid_argument(
        "site_origin latitude " + num(lat) +
        " is not in (-90, 90) degrees" +
        (std::fabs(lat) == 90 ? ": a site at a pole has no east and north; give a polar "
                                "projection as site_crs (EPSG:3413, EPSG:3031)"
                              : ""));
  }
  if (!std::isfinite(lon) || lon < -180 || lon > 180) {
    throw std::invalid_argument("site_origin longitude " + num(lon) +
                                " is not in [-180, 180] degrees");
  }
  Site s;
  s.local_ = true;
  s.lat0_ = lat;
  s.lon0_ = lon;
  s.crs_ = local_definition(lat, lon);
  s.unit_ = "metre";
  s.pool_ = std::make_shared<detail::SitePool>(s.crs_);
  return s;
}

Site Site::grid(std::string_view crs, double E0, double N0) {
  const std::string def = detail::crs_definition(crs);
  if (!std::isfinite(E0) || !std::isfinite(N0)) {
    throw std::invalid_argument("site_crs_origin (" + num(E0) + ", " + num(N0) +
                                ") is not finite");
  }
  Site s;
  s.local_ = false;
  s.e0_ = E0;
  s.n0_ = N0;
  s.crs_ = def;
  {
    detail::Context c;
    const detail::Object object = detail::make_crs(c, def, "site_crs");
    s.unit_ = detail::check_site_crs(c, object, def);
  }
  s.pool_ = std::make_shared<detail::SitePool>(s.crs_);
  try {
    const Lease t(*s.pool_, detail::kWgs84);
    const auto [lon, lat] =
        run_one(*t, PJ_FWD, E0, N0,
                "site_crs_origin (" + num(E0) + ", " + num(N0) +
                    ") has no latitude/longitude in site_crs " + detail::quoted(def));
    s.lat0_ = lat;
    s.lon0_ = lon;
  } catch (const std::domain_error& e) {
    throw std::invalid_argument(e.what());
  }
  return s;
}

std::optional<Site> Site::of_calibration(const ::Calibration& c) {
  if (c.site_origin) return Site::local((*c.site_origin)[0], (*c.site_origin)[1]);
  if (c.site_crs && c.site_crs_origin) {
    return Site::grid(*c.site_crs, (*c.site_crs_origin)[0], (*c.site_crs_origin)[1]);
  }
  return std::nullopt;
}

void Site::write_to(::Calibration& c) const {
  if (local_) {
    c.site_origin = std::array<double, 2>{lat0_, lon0_};
    c.site_crs.reset();
    c.site_crs_origin.reset();
    return;
  }
  c.site_origin.reset();
  std::string line;
  for (const char ch : crs_) line += (ch == '\n' || ch == '\r') ? ' ' : ch;
  c.site_crs = line;
  c.site_crs_origin = std::array<double, 2>{e0_, n0_};
}

bool Site::is_local() const { return local_; }
LatLon Site::origin() const { return {lat0_, lon0_}; }
const std::string& Site::crs() const { return crs_; }
std::pair<double, double> Site::crs_origin() const { return {e0_, n0_}; }
const std::string& Site::unit() const { return unit_; }

std::string Site::wkt(Wkt flavour) const {
  detail::Context c;
  const detail::Object object = detail::make_crs(c, crs_, "site_crs");
  const char* const options[] = {"MULTILINE=NO", nullptr};
  const char* text = proj_as_wkt(c.ctx, object.pj,
                                 flavour == Wkt::esri ? PJ_WKT1_ESRI : PJ_WKT2_2019, options);
  if (text == nullptr) {
    throw std::invalid_argument("the site CRS " + detail::quoted(crs_) +
                                " has no WKT of this kind (" + c.reason() + ")");
  }
  return text;
}

std::string Site::to_text() const {
  if (local_) return "site_origin = " + num(lat0_) + ", " + num(lon0_) + "\n";
  std::string line;
  for (const char c : crs_) line += (c == '\n' || c == '\r') ? ' ' : c;
  return "site_crs = " + line + "\nsite_crs_origin = " + num(e0_) + ", " + num(n0_) + "\n";
}

bool Site::operator==(const Site& other) const {
  return local_ == other.local_ && crs_ == other.crs_ && e0_ == other.e0_ &&
         n0_ == other.n0_ && (!local_ || (lat0_ == other.lat0_ && lon0_ == other.lon0_));
}

// ---- One point -------------------------------------------------------------

LatLon Site::to_wgs84(double Xw, double Yw) const {
  const std::string what = "site point " + pair_text(Xw, Yw) + " has no latitude/longitude";
  if (!std::isfinite(Xw) || !std::isfinite(Yw)) throw std::domain_error(what + ": not finite");
  const Lease t(*pool_, detail::kWgs84);
  const auto [lon, lat] = run_one(*t, PJ_FWD, Xw + e0_, Yw + n0_, what);
  return {lat, lon};
}

std::pair<double, double> Site::from_wgs84(double lat, double lon) const {
  const std::string what = "latitude/longitude " + pair_text(lat, lon) + " has no site point";
  if (const char* fault = wgs84_fault(lat, lon)) throw std::domain_error(what + ": " + fault);
  const Lease t(*pool_, detail::kWgs84);
  const auto [E, N] = run_one(*t, PJ_INV, lon, lat, what);
  return {E - e0_, N - n0_};
}

std::pair<double, double> Site::to_crs(std::string_view crs, double Xw, double Yw) const {
  const std::string target = detail::crs_definition(crs);
  const std::string what = "site point " + pair_text(Xw, Yw) + " has no position in CRS " +
                           detail::quoted(target);
  const Lease t(*pool_, target);
  if (!std::isfinite(Xw) || !std::isfinite(Yw)) throw std::domain_error(what + ": not finite");
  return run_one(*t, PJ_FWD, Xw + e0_, Yw + n0_, what);
}

std::pair<double, double> Site::from_crs(std::string_view crs, double E, double N) const {
  const std::string target = detail::crs_definition(crs);
  const std::string what = "point " + pair_text(E, N) + " of CRS " + detail::quoted(target) +
                           " has no site point";
  const Lease t(*pool_, target);
  if (!std::isfinite(E) || !std::isfinite(N)) throw std::domain_error(what + ": not finite");
  const auto [x, y] = run_one(*t, PJ_INV, E, N, what);
  return {x - e0_, y - n0_};
}

// ---- Batches ---------------------------------------------------------------

namespace {

// The batch of one direction: out = op(in + shift_in) + shift_out, element
// by element, the inputs first checked by `fault` (NaN where it objects or
// the answer is not finite). `swap_in` / `swap_out` exchange the pair's
// order on that side (latitude first for the user, longitude first for the
// normalised transformation).
struct Direction {
  PJ_DIRECTION direction;
  double shift_in_a, shift_in_b, shift_out_a, shift_out_b;
  bool swap_in, swap_out;
  bool wgs84_in;  // the inputs are latitude/longitude to check
};

void run_batch(detail::SitePool& pool, const std::string& target, const Direction& d,
               std::span<const double> in_a, std::span<const double> in_b,
               std::span<double> out_a, std::span<double> out_b, unsigned threads) {
  // The first transformation is made here, so that a bad target throws on
  // the calling thread.
  { const Lease first(pool, target); }
  std::mutex failed_mutex;
  std::exception_ptr failed;
  detail::in_blocks(
      in_a.size(), threads,
      [&](std::size_t begin, std::size_t end) {
        try {
          const Lease t(pool, target);
          const std::size_t n = end - begin;
          // The transformation's own order, in place in the outputs.
          double* xs = (d.swap_out ? out_b : out_a).data() + begin;
          double* ys = (d.swap_out ? out_a : out_b).data() + begin;
          for (std::size_t i = 0; i < n; ++i) {
            double a = in_a[begin + i], b = in_b[begin + i];
            const bool bad = d.wgs84_in ? wgs84_fault(a, b) != nullptr
                                        : !std::isfinite(a) || !std::isfinite(b);
            if (d.swap_in) std::swap(a, b);
            xs[i] = bad ? HUGE_VAL : a + d.shift_in_a;
            ys[i] = bad ? HUGE_VAL : b + d.shift_in_b;
          }
          proj_trans_generic(t->op.pj, d.direction, xs, sizeof(double), n, ys, sizeof(double),
                             n, nullptr, 0, 0, nullptr, 0, 0);
          proj_errno_reset(t->op.pj);
          t->context.message.clear();
          for (std::size_t i = 0; i < n; ++i) {
            if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) {
              xs[i] = ys[i] = kNaN;
            } else {
              xs[i] += d.shift_out_a;
              ys[i] += d.shift_out_b;
            }
          }
        } catch (...) {
          const std::lock_guard<std::mutex> lock(failed_mutex);
          if (!failed) failed = std::current_exception();
        }
      },
      kPerThread);
  if (failed) std::rethrow_exception(failed);
}

}  // namespace

// The inputs are read before the outputs of the same element are written,
// and a block writes only its own elements: in place is safe.
void Site::to_wgs84(std::span<const double> Xw, std::span<const double> Yw,
                    std::span<double> lat, std::span<double> lon, unsigned threads) const {
  same_lengths(Xw.size(), Yw.size(), lat.size(), lon.size(), "to_wgs84");
  run_batch(*pool_, detail::kWgs84, {PJ_FWD, e0_, n0_, 0, 0, false, true, false}, Xw, Yw, lat,
            lon, threads);
}

void Site::from_wgs84(std::span<const double> lat, std::span<const double> lon,
                      std::span<double> Xw, std::span<double> Yw, unsigned threads) const {
  same_lengths(lat.size(), lon.size(), Xw.size(), Yw.size(), "from_wgs84");
  run_batch(*pool_, detail::kWgs84, {PJ_INV, 0, 0, -e0_, -n0_, true, false, true}, lat, lon,
            Xw, Yw, threads);
}

void Site::to_crs(std::string_view crs, std::span<const double> Xw,
                  std::span<const double> Yw, std::span<double> E, std::span<double> N,
                  unsigned threads) const {
  same_lengths(Xw.size(), Yw.size(), E.size(), N.size(), "to_crs");
  run_batch(*pool_, detail::crs_definition(crs), {PJ_FWD, e0_, n0_, 0, 0, false, false, false},
            Xw, Yw, E, N, threads);
}

void Site::from_crs(std::string_view crs, std::span<const double> E,
                    std::span<const double> N, std::span<double> Xw, std::span<double> Yw,
                    unsigned threads) const {
  same_lengths(E.size(), N.size(), Xw.size(), Yw.size(), "from_crs");
  run_batch(*pool_, detail::crs_definition(crs),
            {PJ_INV, 0, 0, -e0_, -n0_, false, false, false}, E, N, Xw, Yw, threads);
}

// ---- Maps ------------------------------------------------------------------

std::array<double, 6> Site::geotransform(const GroundExtent& extent, double resolution) const {
  const GroundExtent& e = extent;
  if (!std::isfinite(e.xmin) || !std::isfinite(e.xmax) || !std::isfinite(e.ymin) ||
      !std::isfinite(e.ymax) || !(e.xmax > e.xmin) || !(e.ymax > e.ymin)) {
    throw std::invalid_argument("top view extent Xw " + num(e.xmin) + " to " + num(e.xmax) +
                                ", Yw " + num(e.ymin) + " to " + num(e.ymax) +
                                " must be finite with xmin < xmax and ymin < ymax");
  }
  if (!std::isfinite(resolution) || !(resolution > 0)) {
    throw std::invalid_argument("top view resolution " + num(resolution) +
                                " must be a positive finite number of ground units per pixel");
  }
  return {e.xmin + e0_, resolution, 0, e.ymax + n0_, 0, -resolution};
}

}  // namespace groundcam
