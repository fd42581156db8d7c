// A user program of the installed tracker: a detection walking straight
// across the reference camera's ground at 100 cm/s, as MOTChallenge text,
// comes back with that speed. Linking groundcam::track needs nothing beyond
// the package.
#include <cmath>
#include <cstdio>
#include <string>

#include <groundcam/track.h>

int main() {
  const groundcam::Camera cam = groundcam::Camera::from_pose(
      {640, 480, 6, 0.003, 0.003, 1280, 960}, {600, 0.5, 0.25});
  groundcam::TrackOptions o;
  o.fps = 10;
  groundcam::CsvTracker t(cam, o);
  std::string text;
  for (int f = 1; f <= 20; ++f) {
    const auto [x, y] = cam.pixel(1500 + 10.0 * f, 100);
    text += std::to_string(f) + ",1," + std::to_string(x - 20) + "," +
            std::to_string(960 - y - 50) + ",40,50,1,-1,-1,-1\n";
  }
  t.feed(text);
  t.finish();
  const std::string& out = t.output();
  // The speed of the last row: fourth field from its end (speed,
  // speed_sigma, heading, heading_sigma).
  std::size_t end = out.size() - 1, k = end;
  for (int commas = 0; commas < 4; ++commas) k = out.rfind(',', k - 1);
  const double speed = std::stod(out.substr(k + 1));
  const bool ok = t.bad_rows() == 0 && std::fabs(speed - 100) < 1;
  std::printf("track %s\n", ok ? "ok" : "wrong");
  return ok ? 0 : 1;
}
