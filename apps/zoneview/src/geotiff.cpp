// The GeoTIFF top view, written through GDAL (the only part of the program
// that uses it).
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>
#include <gdal_frmts.h>

#include <array>
#include <mutex>
#include <stdexcept>
#include <string>

#include "apps/output_file.h"
#include "apps/temporary_file.h"
#include "groundcam/top_view.h"
#include "map.h"

namespace zoneview {
namespace {

// GDAL's messages go to the failure this program reports, not to standard
// error on their own.
void quiet(CPLErr, CPLErrorNum, const char*) {}

// The suffix is added only when GDAL holds a non-empty message, so the text never ends in a bare
// colon. The message is copied into the returned string, so later GDAL calls cannot change it.
std::string gdal_reason(const char* what) {
  const char* msg = CPLGetLastErrorMsg();
  return std::string(what) + (msg != nullptr && *msg ? std::string(": ") + msg : std::string());
}

}  // namespace

void write_geotiff(const std::string& path, const cv::Mat& image, const groundcam::Site& site,
                   const TopViewFrame& frame) {
  // GDAL is later told to read frame.width by frame.height pixels of three bytes straight from the
  // image's memory, so a picture of another size or type would be read out of bounds.
  if (image.type() != CV_8UC3 || image.cols != frame.width || image.rows != frame.height) {
    throw std::logic_error("the top view is not an 8-bit colour picture of the frame's size");
  }
  const std::array<double, 6> g = site.geotransform(
      groundcam::GroundExtent{frame.xmin, frame.xmax, frame.ymin, frame.ymax}, frame.resolution);
  const std::string wkt = site.wkt();
  static std::once_flag registered;
  // The driver is registered once per process, however many pictures are written.
  std::call_once(registered, [] { GDALRegister_GTiff(); });
  CPLPushErrorHandler(quiet);
  // Restores the previous error handler on every way out, including the throws below.
  struct Pop {
    ~Pop() { CPLPopErrorHandler(); }
  } pop;
  // Clears errors left by earlier GDAL work, because the check after closing reads the last error
  // and would blame this file for them.
  CPLErrorReset();
  std::string target;
  try {
    target = apps::output_target(path);
  } catch (const std::exception& e) {
    throw std::runtime_error(e.what());
  }
  const auto slash = path.find_last_of('.');
  apps::TemporaryFile temp(target, slash == std::string::npos ? ".tif" : path.substr(slash));
  GDALDriverH driver = GDALGetDriverByName("GTiff");
  if (driver == nullptr) throw std::runtime_error("GDAL has no GeoTIFF driver");
  char** options = nullptr;
  options = CSLSetNameValue(options, "COMPRESS", "DEFLATE");
  options = CSLSetNameValue(options, "PHOTOMETRIC", "RGB");
  GDALDatasetH ds =
      GDALCreate(driver, temp.path().c_str(), frame.width, frame.height, 3, GDT_Byte, options);
  // Freed before the null check, so a failed create does not leak the list.
  CSLDestroy(options);
  if (ds == nullptr) throw std::runtime_error(gdal_reason("GDAL cannot create the file"));
  bool ok = GDALSetGeoTransform(ds, const_cast<double*>(g.data())) == CE_None &&
            GDALSetProjection(ds, wkt.c_str()) == CE_None;
  if (ok) {
    // The picture is blue, green, red a pixel: bands 3, 2, 1.
    int bands[3] = {3, 2, 1};
    // The last three numbers are byte steps: 3 to the next pixel, the matrix's own row step to the
    // next row, which allows for padded rows, and 1 to the next colour.
    ok = GDALDatasetRasterIO(ds, GF_Write, 0, 0, frame.width, frame.height,
                             const_cast<unsigned char*>(image.ptr<unsigned char>(0)),
                             frame.width, frame.height, GDT_Byte, 3, bands, 3,
                             static_cast<int>(image.step[0]), 1) == CE_None;
  }
  // Taken before the close, which can replace GDAL's last message.
  const std::string reason = ok ? std::string() : gdal_reason("GDAL cannot write the picture");
  // Closing flushes what GDAL still holds, so a full disk may show only here. It also comes before
  // the throw, so a failed write still releases the dataset.
  GDALClose(ds);
  if (!ok) throw std::runtime_error(reason);
  if (CPLGetLastErrorType() == CE_Failure || CPLGetLastErrorType() == CE_Fatal) {
    throw std::runtime_error(gdal_reason("GDAL cannot finish the file"));
  }
  // Runs only after the file is closed and checked; a non-empty result is the reason it failed.
  if (const std::string why = temp.commit(target); !why.empty()) throw std::runtime_error(why);
}

}  // namespace zoneview
