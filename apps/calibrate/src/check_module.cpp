// The entry of the check-picture module: draw_check, its exceptions turned
// into an outcome and a message for the program that loaded it.
#include <exception>

#include "check_module.h"

extern "C" __attribute__((visibility("default"))) int groundcam_calibrate_draw_check(
    const calibrate::CheckRequest& r, std::string& message) {
  using calibrate::CheckOutcome;
  try {
    calibrate::draw_check(r.photo, r.save, r.fit, r.table, r.unit);
    return static_cast<int>(CheckOutcome::kDrawn);
  } catch (const calibrate::BadInput& e) {
    message = e.what();
    return static_cast<int>(CheckOutcome::kBadPhoto);
  } catch (const std::exception& e) {
    message = e.what();
    return static_cast<int>(CheckOutcome::kNotWritten);
  }
}
