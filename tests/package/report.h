// What a user program prints of one camera, in hexadecimal floating point so
// that two programs can be compared bit for bit: ground points of pixels,
// pixels of ground points, a height, and two searches.
#pragma once

#include <cstdio>
#include <utility>
#include <vector>

template <class Ground, class Pixel, class Height, class SearchX, class SearchY>
void report(Ground ground, Pixel pixel, Height height, SearchX search_x,
            SearchY search_y) {
  for (double x = 0; x <= 1280; x += 213.5) {
    for (double y = 0; y <= 400; y += 97.25) {
      const std::pair<double, double> g = ground(x, y);
      std::printf("g %a %a\n", g.first, g.second);
      const std::pair<long long, long long> p = pixel(g.first, g.second);
      std::printf("p %lld %lld\n", p.first, p.second);
    }
  }
  std::printf("h %a\n", height(10.0, 120.0, 10.0, 300.0));
  for (const double val : {0.5, 2.0}) {
    const auto sx = search_x(val);
    const auto sy = search_y(val);
    for (const std::vector<double>* v : {&sx.first, &sx.second, &sy.first, &sy.second}) {
      std::printf("s %zu", v->size());
      for (double e : *v) std::printf(" %a", e);
      std::printf("\n");
    }
  }
}
