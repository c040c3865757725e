// Declared parameters: defaults, and the check that keeps, orders, validates and clamps them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/plugins/manifest.hpp"
#include "engine/plugins/record.hpp"

namespace mf = tindrel_plugins::manifest;

namespace {

// Covers each parameter kind plus the awkward choices: "mode" has no default and falls back to its
// first option, "free" has no options and so defaults to the empty string, and "odd" has a default
// that is not among its options.
std::vector<mf::ParamSpec> specs() {
  return {{"size", mf::NumberParam{0, 100, 10}},
          {"count", mf::IntegerParam{-5, 50, 3}},
          {"on", mf::BoolParam{true}},
          {"mode", mf::ChoiceParam{{"Fast", "Fine"}, std::nullopt}},
          {"free", mf::ChoiceParam{{}, std::nullopt}},
          {"odd", mf::ChoiceParam{{"a"}, "zzz"}}};
}

// Gives the written JSON on success and the error's display text on failure, so a single string
// comparison covers both outcomes. The argument must be valid JSON, since the parse result is
// dereferenced unchecked.
std::string check(const std::string& given) {
  auto r = mf::check_params(specs(), *tl::json::parse(given));
  return r ? tl::json::write(*r) : r.error().display();
}

}  // namespace

TEST(PluginManifest, DefaultsAndOrder) {
  EXPECT_EQ(tl::json::write(mf::default_params(specs())),
            R"({"size":10.0,"count":3,"on":true,"mode":"Fast","free":"","odd":"zzz"})");
  EXPECT_EQ(check("null"), R"({"size":10.0,"count":3,"on":true,"mode":"Fast","free":"","odd":"zzz"})");
  // The unknown key is dropped, an explicit null counts as absent, and the output follows the
  // order of the specs, not that of the input.
  EXPECT_EQ(check(R"({"extra": 1, "mode": "Fine", "size": null})"),
            R"({"size":10.0,"count":3,"on":true,"mode":"Fine","free":"","odd":"zzz"})");
  EXPECT_EQ(tl::json::write(*mf::check_params({}, *tl::json::parse(R"({"a":1})"))), "{}");
  // JSON has no infinity, so a default that is not finite is written as null.
  EXPECT_EQ(tl::json::write(mf::param_default(mf::NumberParam{0, 1, std::numeric_limits<double>::infinity()})), "null");
}

TEST(PluginManifest, ValuesAreCheckedAndClamped) {
  struct Case {
    std::string given, member;
  } cases[] = {
      {R"({"size": 250})", R"("size":100.0)"},
      {R"({"size": -1.5})", R"("size":0.0)"},
      {R"({"count": 2.5})", R"("count":3)"},
      {R"({"count": -2.5})", R"("count":-3)"},
      {R"({"count": 1e30})", R"("count":50)"},
      {R"({"count": 18446744073709551615})", R"("count":50)"},
      {R"({"count": -9223372036854775808})", R"("count":-5)"},
  };
  // Searching for the one member leaves the other defaults out of the comparison. Halves round
  // away from zero, 2.5 to 3 and -2.5 to -3, and integers at the 64-bit extremes clamp to the
  // range -5 to 50.
  for (const auto& c : cases) EXPECT_NE(check(c.given).find(c.member), std::string::npos) << c.given << " " << check(c.given);
  struct Fault {
    std::string given, text;
  } faults[] = {
      {"[1]", "plug-in parameters: plug-in parameters must be a JSON object"},
      {"5", "plug-in parameters: plug-in parameters must be a JSON object"},
      {R"("x")", "plug-in parameters: plug-in parameters must be a JSON object"},
      {R"({"size": true})", "plug-in parameters: `size` must be a number"},
      {R"({"count": "3"})", "plug-in parameters: `count` must be a number"},
      {R"({"on": 1})", "plug-in parameters: `on` must be true or false"},
      {R"({"mode": 1})", "plug-in parameters: `mode` must be a string"},
      {R"({"mode": "fast"})", "plug-in parameters: `mode` must be one of Fast, Fine"},
  };
  // A wrong type or an unlisted choice is refused, not converted or clamped, and choices match by
  // case.
  for (const auto& f : faults) EXPECT_EQ(check(f.given), f.text) << f.given;
  EXPECT_FALSE(mf::valid_params({{"x", mf::NumberParam{2, 1, 0}}}));
  // Comparisons with NaN are false, so testing only for minimum above maximum would let this range
  // through.
  EXPECT_FALSE(mf::valid_params({{"x", mf::NumberParam{std::nan(""), 1, 0}}}));
  EXPECT_FALSE(mf::valid_params({{"x", mf::IntegerParam{2, 1, 0}}}));
  EXPECT_TRUE(mf::valid_params(specs()));
}
