// What a user program prints of one camera, to 10 significant digits so
// that a Camera and the library-level functions (which agree to 1e-12)
// print the same: ground points of pixels, pixels of ground points, a
// height in the principal column u0 (where the image of a vertical runs
// down the column), and two searches, of their samples those that see the
// ground (sees(x, y)).
#pragma once

#include <cstdio>
#include <utility>
#include <vector>

template <class Ground, class Pixel, class Height, class SearchX, class SearchY, class Sees>
void report(Ground ground, Pixel pixel, Height height, SearchX search_x,
            SearchY search_y, double u0, Sees sees) {
  // Off the pixel edges, where the truncated pixel of the round trip could
  // fall either side.
  for (double x = 0.3; x <= 1280; x += 213.5) {
    for (double y = 0.3; y <= 400; y += 97.25) {
      const std::pair<double, double> g = ground(x, y);
      std::printf("g %.10g %.10g\n", g.first, g.second);
      const std::pair<long long, long long> p = pixel(g.first, g.second);
      std::printf("p %lld %lld\n", p.first, p.second);
    }
  }
  std::printf("h %.10g\n", height(u0, 120.0, u0, 300.0));
  for (const double val : {0.5, 2.0}) {
    const auto sx = search_x(val);
    const auto sy = search_y(val);
    for (const std::vector<double>* v : {&sx.first, &sx.second, &sy.first, &sy.second}) {
      const std::vector<double>& xs = v == &sx.first || v == &sx.second ? sx.first : sy.first;
      const std::vector<double>& ys = v == &sx.first || v == &sx.second ? sx.second : sy.second;
      std::printf("s");
      for (std::size_t i = 0; i < v->size(); ++i) {
        if (sees(xs[i], ys[i])) std::printf(" %.10g", (*v)[i]);
      }
      std::printf("\n");
    }
  }
}
