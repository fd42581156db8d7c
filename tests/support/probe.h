// The shared ending of the tiny user programs that tests run as processes:
// a documented error is printed as "<type>: <message>" on standard output
// and gives status 1.
#pragma once

#include <cstdio>
#include <stdexcept>

namespace testing_support {

template <class Body>
int report_errors(Body body) {
  try {
    body();
  } catch (const std::domain_error& e) {
    std::printf("domain_error: %s\n", e.what());
    return 1;
  } catch (const std::overflow_error& e) {
    std::printf("overflow_error: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace testing_support
