/*
 * Checks how points are picked by position and index range, and how labels are compared.
 */
#include "tracer/scrivet-trace/scan_closures.hpp"

#include <gtest/gtest.h>

#include "tracer/scrivet-trace/gradient/carve.hpp"

using namespace scrivet_trace;

TEST(ScanClosures, InnerPoints) {
  std::vector<double> s = {0, 1, 2, 3, 4};
  EXPECT_EQ(centerline::inner_points(s, 0, 4, 0, 5), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  // A margin of 1 trims both ends of the length 4; 2.5 is over half and leaves nothing.
  EXPECT_EQ(centerline::inner_points(s, 1, 4, 0, 5), (std::vector<std::size_t>{1, 2, 3}));
  EXPECT_TRUE(centerline::inner_points(s, 2.5, 4, 0, 5).empty());
  EXPECT_EQ(centerline::inner_points(s, 0, 4, 3, 9), (std::vector<std::size_t>{3, 4}));
}

TEST(ScanClosures, LabelIs) {
  std::vector<std::uint16_t> l = {0, 65535, 2};
  EXPECT_TRUE(gradient::carve::label_is(l, 65535, 1));
  // Cut to 16 bits, 65536 would become 0 and match.
  EXPECT_FALSE(gradient::carve::label_is(l, 65536 + 0, 0));
  EXPECT_TRUE(gradient::carve::label_is(l, 2, 2));
}
