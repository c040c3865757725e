/*
 * Pins down the exact text the number formatters write and the exact input the parsers accept.
 * Every check passes literal values and compares the whole result or a telling part of it; the
 * tests share no state, so they can run in any order.
 */
#include "common/numbers.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace tl::num;

TEST(Numbers, ShortestDoubleLayout) {
  struct Row { double v; const char* text; };
  const Row rows[] = {
      {1.0, "1.0"},       {0.1, "0.1"},          {-2.5, "-2.5"},      {100.0, "100.0"},
      {1e16, "1e16"},     {1234567890123456.0, "1234567890123456.0"}, {1e21, "1e21"},
      {1.5e-7, "1.5e-7"}, {0.0001, "0.0001"},    {0.00001, "0.00001"}, {0.000001, "1e-6"},   {0.0, "0.0"},
      {-0.0, "-0.0"},     {123.456, "123.456"},  {5e-324, "5e-324"},
  };
  // Comparing text is what tells -0.0 from 0.0, which are equal as doubles.
  for (const auto& r : rows) EXPECT_EQ(shortest(r.v), r.text) << r.v;
}

TEST(Numbers, ShortestFloatUsesFloatPrecision) {
  // Widened to double first, 0.1f would print as 0.10000000149011612, so the float must be
  // formatted as a float.
  EXPECT_EQ(shortest(0.1f), "0.1");
  EXPECT_EQ(shortest(1.0f / 3.0f), "0.33333334");
  EXPECT_EQ(shortest(16777216.0f), "16777216.0");
}

TEST(Numbers, FixedAndIntegers) {
  EXPECT_EQ(fixed(90.0, 2), "90.00");
  EXPECT_EQ(fixed(0.5, 4), "0.5000");
  EXPECT_EQ(fixed(-0.0001, 2), "-0.00");
  // Any finite value with any decimals: the largest double and long runs of decimals.
  const std::string big = fixed(-std::numeric_limits<double>::max(), 400);
  // Sign, 309 integer digits, the point and 400 decimals: 711 characters.
  EXPECT_EQ(big.size(), 1 + 309 + 1 + 400u);
  EXPECT_TRUE(big.starts_with("-17976931348623157")) << big.substr(0, 20);
  EXPECT_EQ(fixed(std::numeric_limits<double>::denorm_min(), 1074).substr(0, 6), "0.0000");
  // The smallest double is 2^-1074, whose exact expansion ends in a 5 at the 1074th decimal, so a
  // shortened or rounded tail would show here.
  EXPECT_EQ(fixed(std::numeric_limits<double>::denorm_min(), 1074).back(), '5');
  // 2.5 is a tie and goes to the even digit; a negative count of decimals acts as 0.
  EXPECT_EQ(fixed(2.5, 0), "2");
  EXPECT_EQ(fixed(1.0, -3), "1");
  EXPECT_EQ(integer(std::int64_t{-42}), "-42");
  EXPECT_EQ(integer(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
}

TEST(Numbers, ParsesWholeTextOnly) {
  EXPECT_EQ(parse_f64("1.5"), 1.5);
  EXPECT_EQ(parse_f64("-1e3"), -1000.0);
  EXPECT_FALSE(parse_f64(" 1"));
  EXPECT_FALSE(parse_f64("1x"));
  EXPECT_FALSE(parse_f64(""));
  EXPECT_FALSE(parse_f64("+1"));
  EXPECT_EQ(parse_u64("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_FALSE(parse_u64("18446744073709551616"));
  EXPECT_FALSE(parse_u64("-1"));
  EXPECT_EQ(parse_i64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
}
