/*
 * Pins the exact text of diagnostic lines and how a setting's value picks their mode. The value
 * arrives by pointer, and null gives Off just as an empty string or 0 does. The mode then decides
 * whether a call yields nothing, a padded text line or one JSON object per line.
 */
#include "tracer/scrivet-trace/diag.hpp"

#include <gtest/gtest.h>

using namespace scrivet_trace;

TEST(Diag, ModeFromValue) {
  EXPECT_EQ(diag_mode_from(nullptr), DiagMode::Off);
  for (std::string_view v : {"", "0"}) EXPECT_EQ(diag_mode_from(&v), DiagMode::Off);
  // The match is case-sensitive, so JSON in capitals gives Plain.
  for (std::string_view v : {"1", "yes", "JSON"}) EXPECT_EQ(diag_mode_from(&v), DiagMode::Plain);
  std::string_view j = "json";
  EXPECT_EQ(diag_mode_from(&j), DiagMode::Json);
}

TEST(Diag, Lines) {
  EXPECT_EQ(format_diag_line(DiagMode::Plain, "noise", "sigma_noise=0.00392 levels=1.00"),
            "  diag noise          sigma_noise=0.00392 levels=1.00\n");
  EXPECT_EQ(format_diag_line(DiagMode::Json, "noise", "sigma_noise=0.00392 levels=1.00"),
            "{\"stage\":\"noise\",\"sigma_noise\":\"0.00392\",\"levels\":\"1.00\"}\n");
  EXPECT_EQ(format_diag_line(DiagMode::Json, "noise", "fitted_residual=0.123  levels"),
            "{\"stage\":\"noise\",\"fitted_residual\":\"0.123\"}\n");
  EXPECT_EQ(format_diag_line(DiagMode::Json, "noise", "sigma raised"), "{\"stage\":\"noise\"}\n");
  // Only the first = splits key from value, a double quote becomes an apostrophe, and the no-break
  // space (C2 A0) separates fields. The literal is cut before b because b is a hex digit and would
  // extend the \xA0 escape.
  EXPECT_EQ(format_diag_line(DiagMode::Json, "s", "a=x\"y=z\xC2\xA0" "b=1"),
            "{\"stage\":\"s\",\"a\":\"x'y=z\",\"b\":\"1\"}\n");
  EXPECT_EQ(format_diag_line(DiagMode::Plain, "a_very_long_stage", "t"), "  diag a_very_long_stage t\n");
  EXPECT_EQ(format_diag_line(DiagMode::Off, "noise", "x=1"), "");
}

TEST(Diag, Threshold) {
  const double f = 0.00196078431372549;
  // Plain rounds to three significant digits, while Json keeps the full value.
  EXPECT_EQ(format_diag_threshold(DiagMode::Plain, "noise", "sigma", f, f, DiagStatus::AtFloor),
            "  diag noise          sigma=0.00196 AT FLOOR (0.00196)\n");
  EXPECT_EQ(format_diag_threshold(DiagMode::Json, "noise", "sigma", f, f, DiagStatus::AtFloor),
            "{\"stage\":\"noise\",\"sigma\":\"0.00196078431372549\",\"saturated\":\"AT FLOOR\",\"limit\":"
            "\"0.00196078431372549\"}\n");
  EXPECT_EQ(short_num(3.0f), "3");
  EXPECT_EQ(short_num(0.1f), "0.1");
}
