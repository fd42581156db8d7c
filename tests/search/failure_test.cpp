// A camera on which the search must fail: it fails with the error that the
// straightforward scan raises first, type and message alike. The expected
// type comes from the program's build (EXPECTED_ERROR), and FAILS_MID_SCAN
// says whether the first sample is still defined.
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "groundcam/groundcam.h"
#include "straightforward_scan.h"

namespace {

struct Twin {
  const char* name;
  straightforward::Result (*search)(double);
  straightforward::Residual residual;
};

void PrintTo(const Twin& t, std::ostream* os) { *os << t.name; }

class FailingSearch : public testing::TestWithParam<Twin> {};

TEST_P(FailingSearch, RaisesTheFirstErrorOfTheStraightforwardScan) {
  const Twin twin = GetParam();
  for (double val : {0.0, 1.5, -2.0, 922.0}) {
    SCOPED_TRACE(std::string(twin.name) + " val = " + std::to_string(val));
    const auto want = straightforward::outcome_of(
        [&] { return straightforward::search(val, twin.residual); });
    const auto got =
        straightforward::outcome_of([&] { return twin.search(val); });
    ASSERT_FALSE(want.result.has_value());
    EXPECT_FALSE(got.result.has_value());
    EXPECT_EQ(got.error_type, typeid(EXPECTED_ERROR).name());
    EXPECT_EQ(got.error_type, want.error_type);
    EXPECT_EQ(got.error_message, want.error_message);
  }
}

TEST_P(FailingSearch, FirstSampleIsDefinedOnlyWhenTheErrorComesLater) {
  const Twin twin = GetParam();
  bool first_sample_fails = false;
  try {
    twin.residual(0, 0, 0);
  } catch (const std::exception&) {
    first_sample_fails = true;
  }
  EXPECT_EQ(first_sample_fails, !FAILS_MID_SCAN);
}

INSTANTIATE_TEST_SUITE_P(
    Twins, FailingSearch,
    testing::Values(
        Twin{"xto0", groundcam::calc_zeros_xto0, groundcam::equations_xto0},
        Twin{"yto0", groundcam::calc_zeros_yto0, groundcam::equations_yto0}),
    [](const auto& info) { return info.param.name; });

}  // namespace
