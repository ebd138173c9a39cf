#include "island_model/eyes_metrics.h"

#include <gtest/gtest.h>

namespace talvex::island_model {
namespace {

TEST(EyesMetrics, FitsWholePoints) {
  struct Case {
    double height, diameter, spacing;
  };
  for (const Case& c : {Case{24, 12, 4}, Case{20, 10, 4}, Case{37, 13, 4}, Case{28, 14, 4}, Case{32, 14, 4},
                        Case{23.6, 12, 4}}) {
    const EyesMetrics m = EyesMetrics::for_height(c.height);
    EXPECT_EQ(m.diameter, c.diameter) << c.height;
    EXPECT_EQ(m.spacing, c.spacing) << c.height;
  }
  EXPECT_EQ(EyesMetrics::for_height(24).pair_width(), 28);
}

}  // namespace
}  // namespace talvex::island_model
